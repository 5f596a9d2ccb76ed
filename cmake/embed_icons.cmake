# Takes the drawings of the icons the interface uses from feather-icons' icons.json.
file(READ ${IN} JSON)
set(NOMS users user clock archive trending-up watch settings list search help-circle edit check-circle
    calendar activity refresh-cw sun briefcase git-branch shield heart zap folder menu trending-down moon
    command file-text trash-2 pause-circle percent more-vertical bar-chart-2 dollar-sign shopping-cart
    truck clipboard upload package sliders alert-triangle check-square award)
set(CORPS "")
foreach(nom ${NOMS})
  string(JSON dessin GET "${JSON}" "${nom}")
  string(APPEND CORPS "    {\"${nom}\", R\"__SVG__(${dessin})__SVG__\"},\n")
endforeach()
file(WRITE ${OUT} "// Generated from feather-icons: do not edit.\n#include <utility>\nnamespace solvenar::icones {\nextern const std::pair<const char*, const char*> DESSINS_FEATHER[];\nextern const int NOMBRE_DESSINS_FEATHER;\nconst std::pair<const char*, const char*> DESSINS_FEATHER[] = {\n${CORPS}};\nconst int NOMBRE_DESSINS_FEATHER = sizeof(DESSINS_FEATHER) / sizeof(DESSINS_FEATHER[0]);\n}\n")
