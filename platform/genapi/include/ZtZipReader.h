// The engine's reader of zipped descriptions, for other users of the same
// archives (the light-controller node map).
#ifndef ZT_ZIP_READER_H
#define ZT_ZIP_READER_H

#include <cstddef>
#include <string>

namespace ZtGenApiImpl {

// Unzips the first ".xml" entry of a zip archive held in memory. The entry is
// read to its end and its CRC checked; entries larger than 256 MiB and
// encrypted ones are refused. Throws on every failure (std::bad_alloc when
// memory runs out, the engine's runtime exception otherwise).
std::string ExtractZippedXml(const void *pData, size_t nSize);

}  // namespace ZtGenApiImpl

#endif
