# cmake -DFROM=file -DTO=file -P copy_if_missing.cmake
# Copies FROM to TO unless TO exists: a file somebody has edited is kept.
if(NOT EXISTS "${TO}")
  configure_file("${FROM}" "${TO}" COPYONLY)
endif()
