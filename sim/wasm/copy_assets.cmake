# Copies ASSETS/manifest.txt and the files it lists (nothing else of the folder) to OUT.
file(STRINGS ${ASSETS}/manifest.txt lines)
file(MAKE_DIRECTORY ${OUT})
file(COPY ${ASSETS}/manifest.txt DESTINATION ${OUT})
foreach(line IN LISTS lines)
  if(line MATCHES "^[ \t]*0[xX][0-9a-fA-F]+[ \t]+([^ \t#]+)")
    file(COPY ${ASSETS}/${CMAKE_MATCH_1} DESTINATION ${OUT})
  endif()
endforeach()
