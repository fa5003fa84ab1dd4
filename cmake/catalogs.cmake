# The message catalogs: every po/<lang>.po compiled by msgfmt (checked as it compiles) into
# <build>/po/<lang>.mo, embedded as "po/<lang>.mo". VESSORA_LANGUAGES lists the languages
# for buildinfo.cpp; VESSORA_CATALOG_EMBED holds embedgen's name/path pairs.
find_program(VESSORA_MSGFMT msgfmt REQUIRED)
file(GLOB _pos CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/po/*.po)
list(SORT _pos)
set(VESSORA_LANGUAGES "")
set(VESSORA_CATALOG_EMBED "")
set(VESSORA_CATALOG_FILES "")
foreach(po ${_pos})
  get_filename_component(lang ${po} NAME_WE)
  set(mo ${CMAKE_BINARY_DIR}/po/${lang}.mo)
  add_custom_command(OUTPUT ${mo}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/po
    COMMAND ${VESSORA_MSGFMT} --check -o ${mo} ${po}
    DEPENDS ${po} VERBATIM)
  string(APPEND VESSORA_LANGUAGES "${lang} ")
  list(APPEND VESSORA_CATALOG_EMBED po/${lang}.mo ${mo})
  list(APPEND VESSORA_CATALOG_FILES ${mo})
endforeach()
string(STRIP "${VESSORA_LANGUAGES}" VESSORA_LANGUAGES)
