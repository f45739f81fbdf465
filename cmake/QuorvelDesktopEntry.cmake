# Run when installing: writes the menu entry from its template straight into the destination, with
# the Exec key naming the installed program by its full path (the prefix may be given only now).
# Set QUORVEL_DESKTOP_IN, QUORVEL_BINDIR and QUORVEL_DATADIR.
set(program "${CMAKE_INSTALL_PREFIX}/${QUORVEL_BINDIR}/quorvel")
if(NOT program MATCHES "^[-A-Za-z0-9/._+]+$")
  # Quoted for the Exec key: \ " ` $ get a backslash and % is doubled; then the backslashes are
  # doubled once more, as in every string value of the file.
  string(REPLACE "\\" "\\\\" program "${program}")
  foreach(special "\"" "`" "$")
    string(REPLACE "${special}" "\\${special}" program "${program}")
  endforeach()
  string(REPLACE "%" "%%" program "${program}")
  set(program "\"${program}\"")
  string(REPLACE "\\" "\\\\" program "${program}")
endif()
set(QUORVEL_EXEC "${program}")
set(entry "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${QUORVEL_DATADIR}/applications/quorvel.desktop")
message(STATUS "Installing: ${entry}")
configure_file("${QUORVEL_DESKTOP_IN}" "${entry}" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${entry}")
