# The window's text catalogue without the window: the part of window/texts.cpp from the table
# of languages up to the first MainWindow method, compiled for the command-line tool, which
# links no widgets. Run as: cmake -DSOURCE=... -DOUTPUT=... -P extract_catalogue.cmake
file(READ "${SOURCE}" text)
string(FIND "${text}" "const std::vector<Language> LANGUAGES" begin)
string(FIND "${text}" "QString MainWindow::" end)
if(begin EQUAL -1 OR end EQUAL -1 OR end LESS begin)
    message(FATAL_ERROR "${SOURCE}: the catalogue is no longer laid out as expected (the table "
                        "LANGUAGES, then catalogue_text and fill, before the MainWindow methods)")
endif()
math(EXPR length "${end} - ${begin}")
string(SUBSTRING "${text}" ${begin} ${length} catalogue)
file(WRITE "${OUTPUT}.tmp"
     "// Made by cli/extract_catalogue.cmake from ${SOURCE}; edit that file instead.\n"
     "#include \"window/texts.h\"\n\n${catalogue}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${OUTPUT}.tmp" "${OUTPUT}")
file(REMOVE "${OUTPUT}.tmp")
