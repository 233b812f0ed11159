# Installs the browser tests' npm packages from the lock file into the build folder. When npm
# cannot (no registry), it says so and the browser tests report themselves skipped.
if(NOT NPM)
  message(WARNING "npm not found: the browser tests will be skipped")
  return()
endif()
if(EXISTS ${FOLDER}/node_modules/.package-lock.json AND
   NOT ${FOLDER}/package-lock.json IS_NEWER_THAN ${FOLDER}/node_modules/.package-lock.json)
  return()  # installed from this lock file already
endif()
execute_process(COMMAND ${NPM} ci --no-audit --no-fund --prefer-offline WORKING_DIRECTORY ${FOLDER}
                RESULT_VARIABLE failed)
if(failed)
  file(REMOVE_RECURSE ${FOLDER}/node_modules)
  message(WARNING "npm ci failed: the browser tests will be skipped")
endif()
