# The front end kit's session steps (warm the lamp, ensure a calibration, a
# window to parameters) with what they need, and the fit of a scan against
# the virtual scanner's truth: portable code on the library's
# exports alone. Defined for every build, as the library's tests (also the
# Windows build's) take these steps from the front end; built only when
# something links it. Whoever links it supplies the exports.
add_library(xtrscan_steps STATIC EXCLUDE_FROM_ALL
  ${CMAKE_CURRENT_LIST_DIR}/session_steps.cpp
  ${CMAKE_CURRENT_LIST_DIR}/device.cpp
  ${CMAKE_CURRENT_LIST_DIR}/progress.cpp
  ${CMAKE_CURRENT_LIST_DIR}/truth_fit.cpp)
target_include_directories(xtrscan_steps PUBLIC ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/include)
target_compile_options(xtrscan_steps PRIVATE -Wall -Wextra -Wshadow)
if(XTR_WERROR)
  target_compile_options(xtrscan_steps PRIVATE -Werror)
endif()
