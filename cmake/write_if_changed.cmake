# Writes text to a generated file only when it differs from what the file holds, so a build
# step that runs every time recompiles nothing when its output is unchanged.
function(write_if_changed path text)
  set(previous "")
  if(EXISTS ${path})
    file(READ ${path} previous)
  endif()
  if(NOT previous STREQUAL text)
    file(WRITE ${path} "${text}")
  endif()
endfunction()
