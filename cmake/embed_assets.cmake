# Script mode: embeds the files listed in LIST (paths relative to ROOT) into
# OUT_SOURCE and writes their URLs as constants into OUT_HEADER and, when
# OUT_URLS is given, as a JSON object by file path into OUT_URLS.
#
#   cmake -DROOT=web -DLIST=files.txt -DOUT_HEADER=urls.h -DOUT_SOURCE=table.cpp
#         [-DOUT_URLS=urls.json] -P embed_assets.cmake
#
# A file's URL is "/assets/<folder>/<stem>.<8 hex digits of its SHA-256>.<ext>",
# so a changed file gets a new URL and pages may cache every asset forever.
# Outputs are rewritten only when their text changes.

file(STRINGS "${LIST}" files)

# "styles/main.css" -> "kStylesMainCss"
function(asset_constant_name path out)
  string(REGEX REPLACE "[^A-Za-z0-9]+" ";" words "${path}")
  set(name "k")
  foreach(word IN LISTS words)
    if(word STREQUAL "")
      continue()
    endif()
    string(SUBSTRING "${word}" 0 1 first)
    string(SUBSTRING "${word}" 1 -1 rest)
    string(TOUPPER "${first}" first)
    string(TOLOWER "${rest}" rest)
    string(APPEND name "${first}${rest}")
  endforeach()
  set(${out} "${name}" PARENT_SCOPE)
endfunction()

function(asset_content_type path out)
  get_filename_component(ext "${path}" LAST_EXT)
  string(TOLOWER "${ext}" ext)
  if(ext STREQUAL ".css")
    set(type "text/css; charset=utf-8")
  elseif(ext STREQUAL ".svg")
    set(type "image/svg+xml")
  elseif(ext STREQUAL ".js")
    set(type "text/javascript; charset=utf-8")
  elseif(ext STREQUAL ".html")
    set(type "text/html; charset=utf-8")
  elseif(ext STREQUAL ".json")
    set(type "application/json")
  elseif(ext STREQUAL ".png")
    set(type "image/png")
  elseif(ext STREQUAL ".woff2")
    set(type "font/woff2")
  else()
    set(type "text/plain; charset=utf-8")
  endif()
  set(${out} "${type}" PARENT_SCOPE)
endfunction()

function(write_if_changed path text)
  if(EXISTS "${path}")
    file(READ "${path}" old)
    if(old STREQUAL text)
      return()
    endif()
  endif()
  file(WRITE "${path}" "${text}")
endfunction()

string(REPEAT "[0-9a-f]" 48 row_pattern)

set(header "// Generated from web/ by cmake/embed_assets.cmake. Do not edit.\n")
string(APPEND header "// Each constant is the root-relative URL of one embedded file.\n")
string(APPEND header "#pragma once\n\n#include <string_view>\n\nnamespace qv::ui::assets {\n\n")

set(source "// Generated from web/ by cmake/embed_assets.cmake. Do not edit.\n")
string(APPEND source "#include \"ui/assets/assets.h\"\n\nnamespace qv::ui::assets {\nnamespace {\n\n")
set(table "")
set(urls "")

set(index 0)
foreach(path IN LISTS files)
  if(path STREQUAL "")
    continue()
  endif()
  set(file "${ROOT}/${path}")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "asset ${path} not found under ${ROOT}")
  endif()
  file(SHA256 "${file}" digest)
  string(SUBSTRING "${digest}" 0 8 hash)
  get_filename_component(folder "${path}" DIRECTORY)
  get_filename_component(name "${path}" NAME)
  # The hash goes before the last extension; a name without one ends in it.
  if(name MATCHES "^(.+)(\\.[^.]+)$")
    set(hashed "${CMAKE_MATCH_1}.${hash}${CMAKE_MATCH_2}")
  else()
    set(hashed "${name}.${hash}")
  endif()
  if(folder STREQUAL "")
    set(url "/assets/${hashed}")
  else()
    set(url "/assets/${folder}/${hashed}")
  endif()

  asset_constant_name("${path}" constant)
  asset_content_type("${path}" type)
  string(APPEND header "inline constexpr std::string_view ${constant} = \"${url}\";\n")
  if(NOT urls STREQUAL "")
    string(APPEND urls ",\n")
  endif()
  string(APPEND urls "  \"${path}\": \"${url}\"")

  file(SIZE "${file}" size)
  file(READ "${file}" hex HEX)
  string(REGEX REPLACE "(${row_pattern})" "\\1\n" hex "${hex}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # A trailing NUL keeps an empty file's array legal; it is not counted.
  string(APPEND source "// ${path}\nconstexpr unsigned char kData${index}[] = {\n${bytes}0};\n\n")
  string(APPEND table "    {\"${url}\", {kData${index}, ${size}}, \"${type}\"},\n")
  math(EXPR index "${index} + 1")
endforeach()

string(APPEND header "\n}  // namespace qv::ui::assets\n")
string(APPEND source "constexpr Asset kTable[] = {\n${table}};\n\n}  // namespace\n\n")
string(APPEND source "std::span<const Asset> all() { return kTable; }\n\n}  // namespace qv::ui::assets\n")

write_if_changed("${OUT_HEADER}" "${header}")
write_if_changed("${OUT_SOURCE}" "${source}")
# The same URLs by file path, for the browser remote's bundle.
if(OUT_URLS)
  write_if_changed("${OUT_URLS}" "{\n${urls}\n}\n")
endif()
