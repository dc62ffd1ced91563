# Reads Tabs/Destinations.cmake: LUMORA_DESTINATION_FOLDERS for the build,
# and a C++ table of the same lines for platform/DestinationList.cpp.
set(LUMORA_DESTINATION_FOLDERS "")
set(_lumora_destination_rows "")
set(_lumora_destination_names "")
function(lumora_destination folder class title name settings)
  if(NOT name MATCHES "^[a-z][a-z0-9-]*$")
    message(FATAL_ERROR "destination ${class}: '${name}' is no command-line name (a-z, 0-9, -)")
  endif()
  if(name IN_LIST _lumora_destination_names)
    message(FATAL_ERROR "destination ${class}: the name '${name}' is taken")
  endif()
  if(settings STREQUAL "none")
    set(blank "std::monostate{}")
  else()
    set(blank "${settings}{}")
  endif()
  set(LUMORA_DESTINATION_FOLDERS ${LUMORA_DESTINATION_FOLDERS} ${folder} PARENT_SCOPE)
  set(_lumora_destination_names ${_lumora_destination_names} ${name} PARENT_SCOPE)
  set(_lumora_destination_rows
      "${_lumora_destination_rows}    {QStringLiteral(\"${class}\"), QStringLiteral(\"${title}\"), QStringLiteral(\"${name}\"), ${blank}},\n"
      PARENT_SCOPE)
endfunction()

include(${CMAKE_SOURCE_DIR}/Tabs/Destinations.cmake)
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/Tabs/Destinations.cmake)
set(LUMORA_DESTINATION_ROWS "${_lumora_destination_rows}")
set(LUMORA_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_SOURCE_DIR}/platform/DestinationRows.inc.in
  ${LUMORA_GENERATED_DIR}/platform/DestinationRows.inc @ONLY)
