// Test host, fixture files and bags of mdx_support.h.
#include "tests/support/mdx_support.h"

#include <strings.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "driver/hostview.h"
#include "util/le.h"

namespace mdxt {
namespace {

// Builds MDX files in memory, writes them to disk and opens them as bags the engine can work on,
// with the host's assertion reports captured meanwhile. An image is laid out by mdxImage, saved by
// writeMdx and loaded by Bag, whose close puts changed headers back through the host's page calls.
// The report callback carries no user pointer, so it finds the current TestHost through this
// global, which is set just before the override is installed.
TestHost* gHost = nullptr;

void captureAssertion(const char* expression, const char* message, const char* file,
                      int32_t line) {
  gHost->asserts.push_back({expression ? expression : "", message ? message : "",
                            file ? file : "", line});
}

}  // namespace

// The services are a copy of the runtime's table with one entry replaced. The engine is handed the
// address of that member, so this object must outlive every engine call made under it. One
// TestHost at a time: the destructor clears the override rather than restoring an earlier one.
TestHost::TestHost() : services(*HostServicesGet()) {
  services.assertionReport = captureAssertion;
  gHost = this;
  zxHostOverride(&services);
}

TestHost::~TestHost() {
  zxHostOverride(nullptr);
  gHost = nullptr;
}

std::vector<uint8_t> mdxImage(const std::string& tableName, const std::vector<FixtureTag>& tags) {
  const size_t n = tags.size();
  // Each tag adds two pages, header then root, which is four blocks. For two tags the headers
  // start at blocks 4 and 8 and the roots at 6 and 10. The zero fill is already an empty root
  // leaf, so root pages are not written again below.
  std::vector<uint8_t> image(MDX_NEW_FILE_SIZE + n * 2 * MDX_PAGE_SIZE, 0);
  mdxNewFileImage(image.data(), tableName.c_str(), 0);
  uint8_t* table = image.data() + MDX_TAGTABLE_OFFSET;
  for (size_t k = 0; k < n; k++) {
    const FixtureTag& tagDef = tags[k];
    // Slot 0 is the sentinel of the directory tree, so tag k takes slot k + 1.
    uint32_t slot = static_cast<uint32_t>(k + 1);
    uint32_t keyLength = tagDef.keyType == 'N'   ? MDX_NUMERIC_KEY_LEN
                         : tagDef.keyType == 'D' ? MDX_DATE_KEY_LEN
                                               : tagDef.keyLength;
    uint8_t format = MDX_KF_BASE | (tagDef.descending ? MDX_KF_DESCENDING : 0) |
                     (tagDef.unique ? MDX_KF_UNIQUE : 0);
    uint8_t* th = image.data() + fixtureHeaderBlock(k) * MDX_BLOCK_SIZE;
    mdxNewTagHeader(th, tagDef.keyType, keyLength, format, tagDef.unique ? 1 : 0,
                    tagDef.expression.c_str(), "", fixtureRootBlock(k));
    // Overrides the capacity the new header was just given, so that a test can fill and split
    // pages with few keys.
    if (tagDef.keysPerPage) lePut16(th + MDX_TH_KEYS_PER_PAGE, static_cast<uint16_t>(tagDef.keysPerPage));

    uint8_t* entry = table + slot * MDX_TAG_ENTRY_LEN;
    lePut32(entry + MDX_TE_HEADER_PAGE, fixtureHeaderBlock(k));
    // A name that fills the field gets no terminator, hence the length limit on the comparison
    // below.
    std::strncpy(reinterpret_cast<char*>(entry + MDX_TE_NAME), tagDef.name.c_str(), MDX_TE_NAME_LEN);
    entry[MDX_TE_KEY_FORMAT] = format;
    entry[MDX_TE_KEY_TYPE] = static_cast<uint8_t>(tagDef.keyType);
    // Hang the slot in the directory tree: the sentinel's right link holds
    // the root; names compare without regard to case.
    uint32_t parent = 0;
    // Starting at 1 makes the first tag the sentinel's right child. With tags B, A, C in that
    // order, B hangs right of slot 0, then A goes left of B and C right of B. An equal name goes
    // left. The tree is not rebalanced, so its shape follows the order of the tags.
    int right = 1;
    uint32_t node = table[MDX_TE_RIGHT];
    while (node != 0) {
      parent = node;
      const char* name = reinterpret_cast<const char*>(table + node * MDX_TAG_ENTRY_LEN + MDX_TE_NAME);
      right = strncasecmp(tagDef.name.c_str(), name, MDX_TE_NAME_LEN) > 0;
      node = table[node * MDX_TAG_ENTRY_LEN + (right ? MDX_TE_RIGHT : MDX_TE_LEFT)];
    }
    table[parent * MDX_TAG_ENTRY_LEN + (right ? MDX_TE_RIGHT : MDX_TE_LEFT)] = static_cast<uint8_t>(slot);
    entry[MDX_TE_PARENT] = static_cast<uint8_t>(parent);
  }
  image[MDX_HDR_TAG_COUNT] = static_cast<uint8_t>(n);
  // The next free block lies just past the last root: two tags move it 8 blocks beyond the first
  // tag block.
  lePut32(image.data() + MDX_HDR_NEXT_FREE, static_cast<uint32_t>(MDX_FIRST_TAG_BLOCK + 4 * n));
  return image;
}

void writeMdx(const std::filesystem::path& path, const std::string& tableName,
              const std::vector<FixtureTag>& tags) {
  std::vector<uint8_t> image = mdxImage(tableName, tags);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  // A failed open also leaves the stream bad, so this one test covers it.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A file that cannot be opened gives an empty vector, not an exception.
std::vector<uint8_t> readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bag::Bag(const std::filesystem::path& path) {
  const HostServices* host = zxHost();
  ErrorInfo err{};
  char tried[HOST_PATH_MAX] = {0};
  mdx_.handle = host->openFile(path.c_str(), "", HOST_OPEN_EXCLUSIVE | HOST_OPEN_READWRITE, &err, tried);
  if (mdx_.handle < 0) throw std::runtime_error("cannot open " + path.string());
  open_ = true;
  const uint8_t* page0 = host->readPage(mdx_.handle, 0, MDX_PAGE_SIZE);
  if (page0 == nullptr) throw std::runtime_error("cannot read the header of " + path.string());
  // The kept header bytes must be in place before mdxHeaderLoad, which works from the MdxFile
  // alone.
  std::memcpy(mdx_.header, page0, MDX_HDR_KEPT);
  if (mdxHeaderLoad(&mdx_) != 0) throw std::runtime_error("page size not 1024: " + path.string());
  host->seekFile(mdx_.handle, MDX_TAGTABLE_OFFSET, 0);
  if (host->readFile(mdx_.handle, mdx_.tagTable, MDX_TAGTABLE_SIZE) != MDX_TAGTABLE_SIZE)
    throw std::runtime_error("cannot read the tag table of " + path.string());
  uint32_t tags = mdx_.header[MDX_HDR_TAG_COUNT];
  for (uint32_t slot = 1; slot <= tags && slot <= MDX_MAX_TAGS; slot++) {
    uint32_t block = leGet32(mdx_.tagTable + slot * MDX_TAG_ENTRY_LEN + MDX_TE_HEADER_PAGE);
    const uint8_t* page = host->readPage(mdx_.handle, uint64_t{block} * MDX_BLOCK_SIZE, MDX_PAGE_SIZE);
    if (page == nullptr) throw std::runtime_error("cannot read a tag header of " + path.string());
    // The bag keeps its own copy of each header page; changes to it reach the file only when close
    // copies it back.
    mdx_.tagHeader[slot] = new uint8_t[MDX_PAGE_SIZE];
    std::memcpy(mdx_.tagHeader[slot], page, MDX_PAGE_SIZE);
    TagInfo* tag = new TagInfo{};
    mdx_.TagInfo[slot] = tag;
    mdx_.tagInUse[slot] = 1;
    if (mdxTagInfoFromHeader(tag, mdx_.tagHeader[slot]) != 0)
      throw std::runtime_error("unusable tag header in " + path.string());
    // The trailing parentheses zero the buffers, which have MDX_KEY_SPARE bytes beyond the key.
    tag->currentKey = new uint8_t[tag->keyLength + MDX_KEY_SPARE]();
    tag->newKey = new uint8_t[tag->keyLength + MDX_KEY_SPARE]();
  }
  mdx_.ActiveTag = tags ? 1 : 0;
}

// Copies dirty tag headers and then the allocation fields into host pages, and only then flushes,
// drops the pages and closes the handle; dropping earlier would come before the changes were
// flushed. A second call does nothing, so a test may close the bag before the destructor does.
void Bag::close() {
  if (!open_) return;
  const HostServices* host = zxHost();
  for (uint32_t slot = 1; slot <= MDX_MAX_TAGS; slot++) {
    TagInfo* tag = mdx_.TagInfo[slot];
    if (tag == nullptr || !tag->fDirty) continue;
    uint32_t block = leGet32(mdx_.tagTable + slot * MDX_TAG_ENTRY_LEN + MDX_TE_HEADER_PAGE);
    uint8_t* page = host->updatePage(mdx_.handle, uint64_t{block} * MDX_BLOCK_SIZE, MDX_PAGE_SIZE);
    if (page) std::memcpy(page, mdx_.tagHeader[slot], MDX_PAGE_SIZE);
    tag->fDirty = 0;
  }
  if (mdx_.fHeaderDirty) {
    uint8_t* page = host->updatePage(mdx_.handle, 0, MDX_PAGE_SIZE);
    if (page) {
      // Just these three fields go into page 0; its other bytes stay as the host has them.
      lePut32(page + MDX_HDR_NEXT_FREE, mdx_.nextFreeBlock);
      lePut32(page + MDX_HDR_FREE_HEAD, mdx_.freeListHead);
      lePut32(page + MDX_HDR_FREE_COUNT, mdx_.freeBlockCount);
    }
    mdx_.fHeaderDirty = 0;
  }
  host->flushPages(mdx_.handle, 1);
  host->dropPages(mdx_.handle);
  host->closeFile(mdx_.handle);
  open_ = false;
}

Bag::~Bag() {
  // Must come first, since close still reads the TagInfo entries and header copies freed below.
  close();
  for (uint32_t slot = 1; slot <= MDX_MAX_TAGS; slot++) {
    if (TagInfo* tag = mdx_.TagInfo[slot]) {
      delete[] tag->currentKey;
      delete[] tag->newKey;
      delete tag;
    }
    delete[] mdx_.tagHeader[slot];
  }
}

std::vector<std::string> Bag::check(uint32_t slot, uint32_t* keys) {
  std::vector<std::string> faults;
  // The lambda captures nothing so that it can pass as a plain function pointer; the vector
  // travels through the user argument.
  mdxCheckTag(
      &mdx_, slot,
      [](void* user, const char* text) {
        static_cast<std::vector<std::string>*>(user)->push_back(text);
      },
      &faults, keys);
  return faults;
}

}  // namespace mdxt
