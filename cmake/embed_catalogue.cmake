# Turns the tab-separated catalogue into a C++ source holding its text.
file(READ ${IN} CONTENT)
file(WRITE ${OUT} "// Generated from resources/i18n/en.tsv: do not edit.\nnamespace solvenar::i18n {\nextern const char* const CATALOGUE_EN_TSV;\nconst char* const CATALOGUE_EN_TSV = R\"__TSV__(${CONTENT})__TSV__\";\n}\n")
