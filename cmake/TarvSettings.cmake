# Build settings of the deliverables that name outside places: one place for their defaults.
# Override any of them at configure time, e.g. -DTARV_CATALOGUE_OWNER=someone.
include_guard(GLOBAL)

# catverify: where official catalogues are published, and the executable they must be made from.
set(TARV_CATALOGUE_HOST "raw.githubusercontent.com" CACHE STRING
  "catverify: the only host catalogues are downloaded from (https, default port)")
set(TARV_CATALOGUE_OWNER "tarv-arm64" CACHE STRING
  "catverify: publisher account on the catalogue host")
set(TARV_CATALOGUE_REPOSITORY "tarv-catalogue" CACHE STRING
  "catverify: publisher repository; downloads must lie under /OWNER/REPOSITORY/community-catalog/v1/")
# PLACEHOLDER: nobody building here has the supported eboot.bin; a release build sets its real digest.
set(TARV_EBOOT_SHA256_PLACEHOLDER "0000000000000000000000000000000000000000000000000000000000000000")
set(TARV_EBOOT_SHA256 "${TARV_EBOOT_SHA256_PLACEHOLDER}" CACHE STRING
  "catverify: SHA-256 (64 lowercase hex digits) of the supported CUSA04817 1.02 eboot.bin (default is a placeholder)")

# The values end up in C++ string literals and in an address prefix: allow only plain characters.
foreach(setting TARV_CATALOGUE_HOST TARV_CATALOGUE_OWNER TARV_CATALOGUE_REPOSITORY)
  if(NOT "${${setting}}" MATCHES "^[A-Za-z0-9][A-Za-z0-9._-]*$")
    message(FATAL_ERROR "${setting} must be letters, digits, '.', '_' or '-', got '${${setting}}'")
  endif()
endforeach()
if(NOT "${TARV_EBOOT_SHA256}" MATCHES "^[0-9a-f]+$")
  message(FATAL_ERROR "TARV_EBOOT_SHA256 must be 64 lowercase hexadecimal digits")
endif()
string(LENGTH "${TARV_EBOOT_SHA256}" tarv_eboot_digest_length)
if(NOT tarv_eboot_digest_length EQUAL 64)
  message(FATAL_ERROR "TARV_EBOOT_SHA256 must be 64 lowercase hexadecimal digits")
endif()
if(TARV_EBOOT_SHA256 STREQUAL TARV_EBOOT_SHA256_PLACEHOLDER)
  message(STATUS "catverify: TARV_EBOOT_SHA256 is the placeholder digest; catalogues for the real executable will be rejected")
endif()
