# The tool's library, behind its main (guard_targets.cpp), in this
# directory: what cmake/GuardTargets.cmake builds the tool from and what the
# tests link.
set(guard_targets_library bytes.cpp guard_tables.cpp object_features.cpp pe_image.cpp
                          program_database.cpp program_facts.cpp)
set(guard_targets_headers bytes.h guard_tables.h object_features.h pe_image.h program_database.h
                          program_facts.h)
