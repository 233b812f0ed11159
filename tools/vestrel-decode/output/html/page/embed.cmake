# Makes the page one HTML template in a C++ source: page.html with its styles and its script
# modules inline (the modules joined into one, their import lines and export words dropped,
# since they share one scope), then every byte as a number, so that no text can break the
# literal.
file(READ ${PAGE_FOLDER}/page.html html)
file(READ ${PAGE_FOLDER}/page.css css)
set(script "")
foreach(module events layout draw view main)
  file(READ ${PAGE_FOLDER}/${module}.js text)
  string(REGEX REPLACE "(^|\n)import [^\n]*" "\\1" text "${text}")
  string(REGEX REPLACE "(^|\n)export " "\\1" text "${text}")
  string(APPEND script "// ${module}.js\n${text}\n")
endforeach()
string(REPLACE "/*@VESTREL_STYLE@*/" "${css}" html "${html}")
string(REPLACE "//@VESTREL_SCRIPT@" "${script}" html "${html}")
string(HEX "${html}" hex)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
string(REGEX REPLACE "(([^,]+,){24})" "\\1\n" bytes "${bytes}")
file(WRITE ${OUTPUT}.new "// Made from tools/vestrel-decode/output/html/page by embed.cmake; edit the page, not this.\n"
                         "extern const char pageTemplate[];\nconst char pageTemplate[] = {\n${bytes}0};\n")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
