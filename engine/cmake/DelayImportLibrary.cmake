# Makes a delay-load import library from an ordinary mingw import library:
# the DLL's exports are read from the import library's symbols, written as a
# module-definition file and handed to dlltool --output-delaylib.
#   cmake -DNM=... -DDLLTOOL=... -DIMPORT_LIBRARY=... -DDLL=... -DOUTPUT=...
#         [-DSTDCALL_DECORATION=ON]
#         [-DTAIL_MERGE_SOURCE=... -DCC=... -DOBJCOPY=... -DAR=...] -P DelayImportLibrary.cmake
# With STDCALL_DECORATION (i686) the symbols carry a leading underscore and an
# @N suffix; the DLL exports the bare names.
# TAIL_MERGE_SOURCE (x86_64) replaces dlltool's common stub entry, which loses the
# float argument registers, with one assembled from that file.
execute_process(COMMAND ${NM} --defined-only ${IMPORT_LIBRARY}
  OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${IMPORT_LIBRARY}")
endif()
string(REGEX MATCHALL "[0-9a-fA-F]+ T [^\n]+" entries "${symbols}")
set(exports "")
foreach(entry ${entries})
  string(REGEX REPLACE "^[0-9a-fA-F]+ T " "" name "${entry}")
  if(STDCALL_DECORATION)
    string(REGEX REPLACE "^_" "" name "${name}")
  endif()
  list(APPEND exports "${name}")
endforeach()
list(REMOVE_DUPLICATES exports)
list(SORT exports)
list(LENGTH exports count)
if(count EQUAL 0)
  message(FATAL_ERROR "no exports found in ${IMPORT_LIBRARY}")
endif()
string(REPLACE ";" "\n" lines "${exports}")
get_filename_component(dir ${OUTPUT} DIRECTORY)
get_filename_component(stem ${OUTPUT} NAME_WE)
get_filename_component(name ${OUTPUT} NAME)
set(def ${dir}/${stem}.def)
file(WRITE ${def} "LIBRARY \"${DLL}\"\nEXPORTS\n${lines}\n")
file(REMOVE ${OUTPUT})
# Relative names: dlltool puts the output's name into the symbols it makes.
execute_process(COMMAND ${DLLTOOL} -k -d ${stem}.def --output-delaylib ${name}
  WORKING_DIRECTORY ${dir} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${DLLTOOL} failed to make ${OUTPUT}")
endif()

if(TAIL_MERGE_SOURCE)
  set(head ${stem}_a_h.o)
  execute_process(COMMAND ${AR} x ${name} ${head} WORKING_DIRECTORY ${dir} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "no ${head} in ${OUTPUT}")
  endif()
  execute_process(COMMAND ${OBJCOPY} --redefine-sym __tailMerge_${stem}_a=__tailMerge_${stem}_a_replaced ${head}
    WORKING_DIRECTORY ${dir} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${OBJCOPY} failed on ${head}")
  endif()
  execute_process(COMMAND ${CC} -c ${TAIL_MERGE_SOURCE} -o ${stem}_tailmerge.o
    WORKING_DIRECTORY ${dir} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${CC} failed on ${TAIL_MERGE_SOURCE}")
  endif()
  execute_process(COMMAND ${AR} r ${name} ${head} ${stem}_tailmerge.o
    WORKING_DIRECTORY ${dir} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${AR} failed on ${OUTPUT}")
  endif()
  file(REMOVE ${dir}/${head} ${dir}/${stem}_tailmerge.o)
endif()
