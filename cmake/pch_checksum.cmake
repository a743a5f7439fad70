# Writes the checksum of a precompiled header beside it (<header>.gch.sum).
# The compiler cache reads this small file in place of the header itself,
# which is hundreds of megabytes, on every compile it looks up
# (pch_external_checksum, set in scripts/build.sh).
#   cmake -DGCH=<file.gch> -P pch_checksum.cmake
file(SHA256 "${GCH}" sum)
file(WRITE "${GCH}.sum" "${sum}\n")
