# Run by `cmake --install` and by cpack: makes the door wrapper, the nightly
# job and the systemd units from their templates for the prefix of this
# install and installs them. The templates name the directories as
# @MARL_BINDIR@, @MARL_LIBEXECDIR@ and @MARL_DOCDIR@, and marl's version as
# @MARL_VERSION@.
#
# Set by the install code in CMakeLists.txt: marl_source_dir,
# marl_staging_dir, marl_configured_files, marl_bindir, marl_libexecdir,
# marl_docdir, marl_version.

# A directory of the install, made absolute with the install's prefix.
function(marl_full_directory variable directory)
  if(IS_ABSOLUTE "${directory}")
    set(${variable} "${directory}" PARENT_SCOPE)
  else()
    set(${variable} "${CMAKE_INSTALL_PREFIX}/${directory}" PARENT_SCOPE)
  endif()
endfunction()

marl_full_directory(MARL_BINDIR "${marl_bindir}")
marl_full_directory(MARL_LIBEXECDIR "${marl_libexecdir}")
marl_full_directory(MARL_DOCDIR "${marl_docdir}")
set(MARL_VERSION "${marl_version}")

# Installs to several prefixes may run at once (the tests do): each makes
# its files in a staging directory of its own.
string(RANDOM LENGTH 16 staging_name)
set(staging "${marl_staging_dir}/${staging_name}")
foreach(entry IN LISTS marl_configured_files)
  separate_arguments(entry)
  list(GET entry 0 template)
  list(GET entry 1 kind)
  list(GET entry 2 directory)
  get_filename_component(name "${template}" NAME_WLE)
  file(READ "${marl_source_dir}/${template}" text)
  string(CONFIGURE "${text}" text @ONLY)
  if(text MATCHES "@[A-Z_]+@")
    message(FATAL_ERROR "${template}: ${CMAKE_MATCH_0} is not known")
  endif()
  file(WRITE "${staging}/${name}" "${text}")
  marl_full_directory(destination "${directory}")
  file(INSTALL DESTINATION "${destination}" TYPE ${kind}
       FILES "${staging}/${name}")
endforeach()
file(REMOVE_RECURSE "${staging}")
