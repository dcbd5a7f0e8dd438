# Holds the CAPL function table's object file to a table that is complete
# before any code of the library runs: a host may map the library without
# running its entry point or the runtime's start-up (LoadLibraryEx with
# DONT_RESOLVE_DLL_REFERENCES), so the table must be initialised data with
# relocations, never filled in by an initialiser.
#
#   cmake -DOBJECT=capl_table.o -DOBJDUMP=objdump -DNM=nm [-DINSTRUMENTED=ON]
#         -P static_table_check.cmake
#
# INSTRUMENTED: a sanitizer build, whose instrumentation adds constructors of
# its own (registering the globals); there only a C++ initialiser fails.
foreach(variable IN ITEMS OBJECT OBJDUMP NM)
  if(NOT ${variable})
    message(FATAL_ERROR "static_table_check: ${variable} is not set")
  endif()
endforeach()

execute_process(COMMAND "${OBJDUMP}" -h "${OBJECT}" OUTPUT_VARIABLE sections
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "static_table_check: ${OBJDUMP} -h ${OBJECT} failed")
endif()
# Initialiser code: ELF's .init_array, .preinit_array and .init, PE's .ctors.
if(NOT INSTRUMENTED AND sections MATCHES "[ \t](\\.init_array|\\.preinit_array|\\.init|\\.ctors)[ \t\n.]")
  message(FATAL_ERROR "static_table_check: ${OBJECT} has a section of initialiser code "
                      "(${CMAKE_MATCH_1}): the CAPL function table is not static data")
endif()

execute_process(COMMAND "${NM}" "${OBJECT}" OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "static_table_check: ${NM} ${OBJECT} failed")
endif()
if(symbols MATCHES "(_GLOBAL__sub_I[A-Za-z0-9_.]*|__static_initialization[A-Za-z0-9_]*)")
  message(FATAL_ERROR "static_table_check: ${OBJECT} defines the initialiser ${CMAKE_MATCH_1}")
endif()
# The table and the pointer to it: initialised data (nm's D), not zero-filled
# (B) to be written later. A 32-bit PE object names C symbols with a leading _.
foreach(name IN ITEMS caplFunctionTable caplDllTable4)
  if(NOT symbols MATCHES "[0-9a-fA-F]+ ([A-Za-z]) _?${name}\n")
    message(FATAL_ERROR "static_table_check: ${OBJECT} does not define ${name}")
  endif()
  if(NOT CMAKE_MATCH_1 MATCHES "^[Dd]$")
    message(FATAL_ERROR "static_table_check: ${name} is in a section of type "
                        "${CMAKE_MATCH_1}, not initialised data")
  endif()
endforeach()
