# Run as `cmake -DSHELL_DOC=... -DEXPRESSION_DOC=... -DOUT=... -P embed_docs.cmake`:
# writes OUT, a C++ file that gives the shell the text of the two documents
# HELP reads its entries from (cli/helptext.h), so that HELP and the
# documentation are one text.
file(READ "${SHELL_DOC}" shell_doc)
file(READ "${EXPRESSION_DOC}" expression_doc)
foreach(doc shell_doc expression_doc)
  string(FIND "${${doc}}" ")zxdoc\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${doc} holds the text )zxdoc\", which ends the C++ raw string it is put in")
  endif()
endforeach()
file(WRITE "${OUT}.tmp"
  "// Written by cli/embed_docs.cmake from docs/shell.md and docs/expressions.md; do not edit.\n"
  "#include \"cli/helptext.h\"\n"
  "namespace zx::cli {\n"
  "const char* shellDoc() {\n  return R\"zxdoc(${shell_doc})zxdoc\";\n}\n"
  "const char* expressionDoc() {\n  return R\"zxdoc(${expression_doc})zxdoc\";\n}\n"
  "}  // namespace zx::cli\n")
# replaced only when it changed, so that a rebuild compiles nothing new
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
