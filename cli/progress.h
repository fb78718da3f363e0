/*
** Progress of long work, shown on standard error when it is a terminal.
**
** Progress is a bar for work that counts its records as it goes:
**
**   Progress bar("COPY TO", t.reccount());
**   for (...) { ...; bar.step(); }
**
**   COPY TO [#########-------------] 41000 of 100000 records, 20500/s, 2 s left
**
** Working is a line for work that says nothing until it is done (REINDEX,
** PACK, zeltix check run in the driver): what runs and the time gone.
**
**   REINDEX: rebuilding 3 tags over 100000 records (4 s)
**
** Rules:
**   (1) Nothing is shown when standard error is not a terminal, nor for
**       work done within half a second.  ZELTIX_PROGRESS in the
**       environment sets another delay in seconds, or "off" for none.
**   (2) A bar is redrawn at most ten times a second; a step in between
**       costs a clock reading.  A Working line is redrawn once a second.
**   (3) The line is cleared when the work ends, however it ends (the
**       destructor), so that what the command writes next starts on a
**       clean line.
**   (4) A Working line is drawn by a thread of its own, since the work
**       gives it no chance to; that thread writes only its line, only
**       until the work ends, and takes no signal (Ctrl-C goes to the work).
*/
#ifndef ZX_CLI_PROGRESS_H
#define ZX_CLI_PROGRESS_H

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace zx::cli {

// Where and when progress shows.  Tests set another screen.
struct ProgressScreen {
  int fd = 2;              // drawn on when it is a terminal
  double delay = 0.5;      // seconds of work before anything shows; < 0: never
  double (*now)();         // the clock, in seconds
};

// The screen progress uses: standard error, the delay from ZELTIX_PROGRESS
// (read once), the steady clock.
ProgressScreen& progressScreen();

// The bar's text for width columns: label, bar (or the share done in
// figures when there is no room for one), records done of total, rate and
// time left.
std::string progressLine(const std::string& label, uint64_t done, uint64_t total, double seconds, size_t width);

// A Working line's text for width columns: text and the time gone.
std::string workingLine(const std::string& text, double seconds, size_t width);

class Progress {
 public:
  // label: what runs ("COPY TO"); total: the records it will do.
  Progress(std::string label, uint64_t total);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void step(uint64_t n = 1) { at(done_ + n); }  // n more records done
  void at(uint64_t done);                       // done records in all
  uint64_t done() const { return done_; }
  void finish();  // clears the bar; it shows no more

 private:
  std::string label_;     // in front of the bar
  uint64_t total_;        // records the work will do
  uint64_t done_ = 0;     // records done so far
  double start_;          // clock reading when the work began
  double drawn_ = 0;      // clock reading of the last drawing
  size_t width_;          // the terminal's columns
  bool live_;             // on a terminal, not finished
  bool shown_ = false;    // a bar is on the screen
};

class Working {
 public:
  explicit Working(std::string text);  // text: "REINDEX: rebuilding 3 tags over 100000 records"
  ~Working();                          // the work is over: the line goes
  Working(const Working&) = delete;
  Working& operator=(const Working&) = delete;

 private:
  void run();                   // the drawing thread
  std::string text_;            // what runs
  double start_;                // clock reading when the work began
  size_t width_;                // the terminal's columns
  bool shown_ = false;          // the line is on the screen (guarded by lock_)
  bool over_ = false;           // the work has ended (guarded by lock_)
  std::mutex lock_;             // guards shown_, over_ and the drawing
  std::condition_variable end_; // signalled when the work ends
  std::thread thread_;          // draws while the work runs; not started when nothing will show
};

}  // namespace zx::cli

#endif
