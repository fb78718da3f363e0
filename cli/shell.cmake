# The zeltix shell's own build settings, included after its target is made:
#   - line editing at the prompt with libedit (Debian: libedit-dev); without
#     it, or with ZX_LINE_EDITING=OFF, the prompt reads plain lines;
#   - the project's version for `zeltix --version`;
#   - the documentation text that HELP shows (cli/embed_docs.cmake), in the
#     library zeltix_docs;
#   - threads, for the line that shows long work goes on (cli/progress.cpp).

option(ZX_LINE_EDITING "Line editing and history recall at the zeltix prompt (libedit)" ON)
if(ZX_LINE_EDITING)
  find_path(ZX_LIBEDIT_INCLUDE_DIR editline/readline.h)
  find_library(ZX_LIBEDIT_LIBRARY edit)
  if(ZX_LIBEDIT_INCLUDE_DIR AND ZX_LIBEDIT_LIBRARY)
    target_compile_definitions(zeltix PRIVATE ZX_HAVE_LIBEDIT=1)
    target_include_directories(zeltix PRIVATE ${ZX_LIBEDIT_INCLUDE_DIR})
    target_link_libraries(zeltix PRIVATE ${ZX_LIBEDIT_LIBRARY})
  else()
    message(STATUS "libedit not found (install libedit-dev): the zeltix prompt reads plain lines, "
                   "without editing or history recall")
  endif()
endif()

set(ZX_HELP_DOCS ${CMAKE_SOURCE_DIR}/docs/shell.md ${CMAKE_SOURCE_DIR}/docs/expressions.md)
add_custom_command(
  OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/zeltix_docs.cpp
  COMMAND ${CMAKE_COMMAND} -DSHELL_DOC=${CMAKE_SOURCE_DIR}/docs/shell.md
          -DEXPRESSION_DOC=${CMAKE_SOURCE_DIR}/docs/expressions.md
          -DOUT=${CMAKE_CURRENT_BINARY_DIR}/zeltix_docs.cpp -P ${CMAKE_SOURCE_DIR}/cli/embed_docs.cmake
  DEPENDS ${ZX_HELP_DOCS} ${CMAKE_SOURCE_DIR}/cli/embed_docs.cmake
  COMMENT "Putting docs/shell.md and docs/expressions.md into the shell for HELP")
# a library of its own, so that tests which compile the shell's commands in
# link the same text
add_library(zeltix_docs STATIC ${CMAKE_CURRENT_BINARY_DIR}/zeltix_docs.cpp)
target_include_directories(zeltix_docs PRIVATE ${ZX_CLI_INCLUDE})
target_link_libraries(zeltix PRIVATE zeltix_docs)

find_package(Threads REQUIRED)
target_link_libraries(zeltix PRIVATE Threads::Threads)
