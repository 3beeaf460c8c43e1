# dsp_folder_headers(TARGET SCOPE [FOLDER]): TARGET's sources and those who link it include the
# headers of TARGET's own folder (FOLDER, a folder of the project, by default the one whose
# CMakeLists.txt this is) as "folder/name.h", and no other folder's. A header of another folder is
# there only through a library of that folder that the target links, so an include that runs
# back up a layer, or sideways past the libraries the target links, fails to compile.
#
# Each folder gets an include root of its own in the build tree, holding just a link to it.
function(dsp_folder_headers target scope)
  if(ARGC GREATER 2)
    set(folder ${ARGV2})
  else()
    file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  set(root ${PROJECT_BINARY_DIR}/include/${folder})
  cmake_path(GET folder PARENT_PATH parent)
  file(MAKE_DIRECTORY ${root}/${parent})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  target_include_directories(${target} ${scope} ${root})
endfunction()
