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

# Launcher: the two web pages of the community catalogue, both on the project's source-hosting service.
# The guide's base address ends with the repository's "docs/" folder; the launcher appends
# community-shaders[.pt-BR|.es].md. The contribution form is the repository's new-issue page; the
# launcher adds ?template=shader_contribution.yml.
set(TARV_CATALOGUE_GUIDE_BASE_URL "https://github.com/tarvheim-arm64/tarvheim-arm64/blob/main/docs/" CACHE STRING
  "launcher: base address of the community catalogue guide (https, ends with /docs/)")
set(TARV_CONTRIBUTION_ISSUE_URL "https://github.com/tarvheim-arm64/tarvheim-arm64/issues/new" CACHE STRING
  "launcher: new-issue page of the repository, where shader contributions are filed (https, ends with /issues/new)")
# Both become C++ string literals: no quotes, backslashes, spaces or query of their own.
if(NOT "${TARV_CATALOGUE_GUIDE_BASE_URL}" MATCHES "^https://[A-Za-z0-9.-]+(/[A-Za-z0-9._~%!$&'()*+,;=:@-]+)*/docs/$")
  message(FATAL_ERROR "TARV_CATALOGUE_GUIDE_BASE_URL must be an https address ending in /docs/, got '${TARV_CATALOGUE_GUIDE_BASE_URL}'")
endif()
if(NOT "${TARV_CONTRIBUTION_ISSUE_URL}" MATCHES "^https://[A-Za-z0-9.-]+(/[A-Za-z0-9._~%!$&'()*+,;=:@-]+)*/issues/new$")
  message(FATAL_ERROR "TARV_CONTRIBUTION_ISSUE_URL must be an https address ending in /issues/new, got '${TARV_CONTRIBUTION_ISSUE_URL}'")
endif()

# Launcher: the branding in the application bundle. The real build names the game's files; without
# them the build installs a freely licensed display font from a Debian package (fonts-linuxlibertine)
# as R/Branding/TARVHEIM.TTF and draws its own artwork and icon.
set(TARV_TITLE_FONT_FILE "/usr/share/fonts/opentype/linux-libertine/LinLibertine_DR.otf" CACHE FILEPATH
  "launcher: font file installed as R/Branding/TARVHEIM.TTF")
set(TARV_ARTWORK_FILE "" CACHE FILEPATH "launcher: artwork installed as R/Branding/TARV-Art.jpg (empty: drawn by the build)")
set(TARV_ICON_FILE "" CACHE FILEPATH "launcher: icon installed as R/AppIcon.icns (empty: drawn by the build)")
