# FreeType for the Windows builds. Debian has no mingw-w64 package of it, so its source package,
# patched as Debian builds libfreetype6, is compiled here: the Linux build's version, so both
# platforms rasterise the built-in font to the same pixels. scripts/install-deps.sh windows puts
# the source in place. Defines Freetype::Freetype, as find_package(Freetype) does.
set(QV_FREETYPE_SOURCE /usr/local/src/freetype CACHE PATH
    "FreeType's sources, unpacked from Debian's source package freetype")
if(NOT EXISTS ${QV_FREETYPE_SOURCE}/CMakeLists.txt)
    message(FATAL_ERROR "FreeType's sources are missing at ${QV_FREETYPE_SOURCE}. "
        "scripts/install-deps.sh windows fetches Debian's source package.")
endif()
# Compressed and colour fonts are not used: the built-in face is a plain TrueType file.
foreach(dependency ZLIB BZIP2 PNG HARFBUZZ BROTLI)
    set(FT_DISABLE_${dependency} ON CACHE BOOL "" FORCE)
endforeach()
set(SKIP_INSTALL_ALL ON CACHE BOOL "" FORCE)
add_subdirectory(${QV_FREETYPE_SOURCE} ${CMAKE_BINARY_DIR}/freetype EXCLUDE_FROM_ALL)
# Its own code is not held to the project's warning flags.
set_target_properties(freetype PROPERTIES COMPILE_OPTIONS "-w")
add_library(Freetype::Freetype ALIAS freetype)
