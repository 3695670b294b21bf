# Fills a package's staging folder afresh, so that files gone from the sources leave the package:
#   cmake -DSTAGING=<folder> -DSOURCE=<folder> -DGENERATED=<folder> -DFILES=<paths> -P ...
# SOURCE, if it exists, is copied whole; FILES (relative to GENERATED, ;-separated) are the
# generated files.
file(REMOVE_RECURSE "${STAGING}")
file(MAKE_DIRECTORY "${STAGING}")
if(IS_DIRECTORY "${SOURCE}")
  file(COPY "${SOURCE}/" DESTINATION "${STAGING}")
endif()
foreach(file IN LISTS FILES)
  # A generated file must not silently replace a hand-made one of the same name.
  if(EXISTS "${STAGING}/${file}")
    message(FATAL_ERROR "${file} liegt in ${SOURCE} und wird zugleich erzeugt")
  endif()
  get_filename_component(folder "${file}" DIRECTORY)
  file(COPY "${GENERATED}/${file}" DESTINATION "${STAGING}/${folder}")
endforeach()
