# npm_ci.cmake: installs the page's npm packages (package-lock.json, exactly)
# into the build tree. Run by the build with -DNPM= -DSOURCE= -DDIR= -DDEV= -DSTAMP=.
file(MAKE_DIRECTORY ${DIR})
configure_file(${SOURCE}/package.json ${DIR}/package.json COPYONLY)
configure_file(${SOURCE}/package-lock.json ${DIR}/package-lock.json COPYONLY)
set(omit)
if(NOT DEV)
  set(omit --omit=dev)  # the browser driver is for the tests only
endif()
execute_process(COMMAND ${NPM} ci --no-audit --no-fund ${omit}
                WORKING_DIRECTORY ${DIR} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "The page needs its plotting library (uplot) from the npm registry, and `npm ci` in "
                      "${DIR} failed (${result}):\n${err}\nReach the registry, or configure with "
                      "-DTRIPLETSIM_WEB=OFF to build the tool without `serve`.")
endif()
foreach(f node_modules/uplot/dist/uPlot.iife.min.js node_modules/uplot/dist/uPlot.min.css node_modules/uplot/LICENSE)
  if(NOT EXISTS ${DIR}/${f})
    message(FATAL_ERROR "npm ci succeeded but ${DIR}/${f} is missing: the uplot package changed its layout")
  endif()
endforeach()
file(TOUCH ${STAMP})
