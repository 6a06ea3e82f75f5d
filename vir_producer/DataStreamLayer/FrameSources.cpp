// What the receive thread writes into a buffer: decoded and clipped image
// files, Bayer mosaics of colour images, raw 3D frames with their chunk
// trailer, or the test pattern.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "DataStreamLayer/DataStreamLayer.h"
#include "DataStreamLayer/MediaLibrary.h"
#include "DataStreamLayer/StreamSafeCall.h"
#include "DeviceCtrl/InfoRecords.h"
#include "DeviceCtrl/SetupFiles.h"
#include "DeviceLayer/DeviceLayer.h"
#include "Files/SafeName.h"
#include "Files/WholeFileReader.h"
#include "Memory/NoThrow.h"
#include "Tools/InnerTool.h"

namespace {

// Bits 16 to 23 of a PFNC code hold the bits per pixel: 0x01100003 has 0x10 there, so a 10-bit
// mono pixel takes 16 bits in memory, and 0x02180014 has 0x18, which is 24 bits.
constexpr uint32_t kMono8 = 0x01080001u;
constexpr uint32_t kMono10 = 0x01100003u;
constexpr uint32_t kMono12 = 0x01100005u;
constexpr uint32_t kRGB8 = 0x02180014u;
// No image file is read beyond this, whatever the sensor size.
constexpr uint64_t kMaxImageFileBytes = 512ull << 20;
// Room for headers, palettes, markers and chunk trailers.
constexpr uint64_t kImageOverhead = 1ull << 20;
constexpr size_t kSerialChars = 16;

// The 3D test comes first, so a 3D camera reads from "Chunk" even when its pixel format is Mono8.
// Null means there is no folder for the format, and GetImagePath then lists nothing.
const char *ImageFolderName(const DeviceKeyInfo &stKey) {
  if (CDataStreamLayer::Is3DCamera(stKey)) return "Chunk";
  if (stKey.nPixelFormat == kMono8) return "Mono8";
  if (stKey.nPixelFormat == kRGB8) return "RGB24";
  if (IsBayer8PixelFormat(stKey.nPixelFormat)) return "Bayer8";
  return nullptr;
}

// Returns a pointer into the caller's string, valid only as long as that string is.
const char *FileNameOf(const char *pPath) {
  const char *pSlash = std::strrchr(pPath, '/');
  return pSlash != nullptr ? pSlash + 1 : pPath;
}

// Reads the whole of a regular file of the folder that is not a link into
// the image, when it is no larger than nMaxSize and a block it needs keeps
// *pnTotal (the bytes of all blocks) within nLimit; 0, 1 when the file is
// to be skipped, -1020 when memory runs out.
int ReadImageFile(int nDirFd, const char *pName, uint64_t nMaxSize, uint64_t nLimit, uint64_t *pnTotal,
                  uint8_t **ppData, uint64_t *pnCapacity, uint64_t *pnLength) {
  CWholeFileReader file;
  if (file.Open(nDirFd, pName, nMaxSize) != ZT_FILE_OK || file.Size() == 0) {
    TraceLog("image file %s skipped", pName);
    return 1;
  }
  const uint64_t nSize = file.Size();
  // A block that is already large enough is reused without a limit check, since it adds nothing to
  // the total.
  if (*ppData == nullptr || *pnCapacity < nSize) {
    // The slot's own block is taken off first because it would be replaced. With a total of 900,
    // an own block of 100 and a file of 250, the new total is 1050, so a limit of 1000 skips the
    // file and the old block stays. The subtraction cannot wrap, as the total includes this
    // capacity.
    if (*pnTotal - *pnCapacity + nSize > nLimit) {
      TraceLog("image file %s skipped: image memory of the stream is used up", pName);
      return 1;
    }
    *pnTotal -= *pnCapacity;
    // The old block goes before the new one is requested, so the two are never held together. If
    // the allocation fails, the slot is left with a null pointer and capacity 0, which still
    // agrees with the total.
    VUR_AlignedFree(*ppData);
    *pnCapacity = 0;
    *ppData = static_cast<uint8_t *>(VUR_AlignedMalloc(nSize, 32));
    if (*ppData == nullptr) return GC_ERR_RESOURCE_EXHAUSTED;
    *pnCapacity = nSize;
    *pnTotal += nSize;
  }
  // A read error keeps what came before it, as a short file does.
  uint64_t nRead = 0;
  file.ReadInto(*ppData, nSize, &nRead);
  *pnLength = nRead;
  // A file that yields no bytes counts as skipped, but its block stays with the slot for the next
  // candidate.
  return nRead == 0 ? 1 : 0;
}

// Writes the pixel value over [nFrom, nTo), pixel by pixel from nFrom.
void FillPixels(uint8_t *pDest, uint64_t nFrom, uint64_t nTo, const uint8_t *pPixel, uint32_t nBytesPerPixel) {
  if (nFrom >= nTo) return;
  uint8_t *p = pDest + nFrom;
  const uint64_t nCount = nTo - nFrom;
  if (nBytesPerPixel == 1) {
    std::memset(p, pPixel[0], nCount);
    return;
  }
  // Writes one pixel and then doubles the filled part by copying it behind itself. For 3-byte
  // pixels over 20 bytes the filled length goes 3, 6, 12, 20. Source and target never overlap,
  // because a copy is no longer than what is already filled, and a range that is no multiple of
  // the pixel size ends in a cut pixel.
  uint64_t nDone = std::min<uint64_t>(nBytesPerPixel, nCount);
  std::memcpy(p, pPixel, nDone);
  while (nDone < nCount) {
    const uint64_t nCopy = std::min(nDone, nCount - nDone);
    std::memcpy(p + nDone, p, nCopy);
    nDone += nCopy;
  }
}

// PFNC pixel format of the stream and the media library's pixel type.
struct PixelTypeEntry {
  uint32_t nPixelFormat;
  int32_t nType;
};
// Searched from the top in both directions. Formats are unique, but type 34 stands in two rows, so
// a search by type answers from the first of them; keep that in mind when reordering.
const PixelTypeEntry kPixelTypeTable[] = {
    {0x01080001, 0},  {0x01080008, 5},  {0x01080009, 6},  {0x0108000A, 7},  {0x0108000B, 8},  {0x010C0004, 3},
    {0x010C0006, 4},  {0x010C0026, 16}, {0x010C0027, 14}, {0x010C0028, 10}, {0x010C0029, 12}, {0x010C002A, 24},
    {0x010C002B, 22}, {0x010C002C, 18}, {0x010C002D, 20}, {0x01100003, 1},  {0x01100005, 2},  {0x0110000C, 15},
    {0x0110000D, 13}, {0x0110000E, 9},  {0x0110000F, 11}, {0x01100010, 23}, {0x01100011, 21}, {0x01100012, 17},
    {0x01100013, 19}, {0x81203005, 41}, {0x81203006, 42}, {0x82403002, 35}, {0x82403003, 40}, {0x82403004, 39},
    {0x012000BD, 36}, {0x012000BF, 37}, {0x0210001F, 25}, {0x02100032, 26}, {0x02180014, 27}, {0x02180015, 30},
    {0x02200016, 31}, {0x02200017, 32}, {0x022800C2, 34}, {0x024000C2, 34}, {0x023000B9, 43}, {0x026000C0, 33},
    {0x82603001, 38},
};

}  // namespace

// Applies when a block is next allocated; images already in memory are not released by a lower
// limit.
void CDataStreamLayer::SetImageMemoryLimit(uint64_t nBytes) {
  CVurMutexGuard guard(&m_StreamLock);
  m_nImageMemoryLimit = nBytes;
}

// Bounds the file size by the camera's geometry. With a maximum width of 1000 but a region of 800
// at offset 300, the width counts as 1100. A 1000 x 1000 sensor allows a BMP of 4,000,000 +
// 1,048,576 = 5,048,576 bytes.
uint64_t CDataStreamLayer::MaxImageFileBytes(const DeviceKeyInfo &stKey, const char *pPath) {
  // The sensor: the largest of the maximum and the region in use.
  const uint64_t nWidth = std::max<uint64_t>(stKey.nWidthMax, uint64_t{stKey.nWidth} + stKey.nOffsetX);
  const uint64_t nHeight = std::max<uint64_t>(stKey.nHeightMax, uint64_t{stKey.nHeight} + stKey.nOffsetY);
  // Without a known geometry only the fixed ceiling applies.
  if (nWidth == 0 || nHeight == 0) return kMaxImageFileBytes;
  uint64_t nBytes;
  const char *pDot = pPath != nullptr ? std::strrchr(pPath, '.') : nullptr;
  if (Is3DCamera(stKey)) {
    // Raw frames: at most 16 bytes a pixel (three 32-bit coordinates and more).
    nBytes = nWidth * nHeight * 16;
  } else if (pDot != nullptr && std::strcmp(pDot, ".jpg") == 0) {
    // A JPEG is no larger than twice the raw RGB image it decodes to.
    nBytes = nWidth * nHeight * 3 * 2;
  } else {
    // A BMP holds at most 32 bits a pixel in rows padded to 4 bytes.
    nBytes = nWidth * 4 * nHeight;
  }
  return std::min(nBytes + kImageOverhead, kMaxImageFileBytes);
}

// Answers -1 for an unlisted format, which DecodeLocalImageFrame treats as a mismatch with
// whatever was decoded.
int32_t CDataStreamLayer::GetImagePixelType(uint32_t nPixelFormat) {
  for (const auto &entry : kPixelTypeTable) {
    if (entry.nPixelFormat == nPixelFormat) return entry.nType;
  }
  return -1;
}

uint32_t CDataStreamLayer::GetImagePixelBytes(uint32_t nPixelType) {
  for (const auto &entry : kPixelTypeTable) {
    if (static_cast<uint32_t>(entry.nType) != nPixelType) continue;
    const uint32_t nBits = GetBitsPerPixel(entry.nPixelFormat);
    // A 12-bit packed format leaves a remainder of 4 and so gives 0, which tells DecodeLocalImage
    // that the size cannot be checked against the geometry.
    return nBits % 8 == 0 ? nBits / 8 : 0;
  }
  return 0;
}

uint32_t CDataStreamLayer::GetLoadedImageCount() {
  CVurMutexGuard guard(&m_StreamLock);
  return m_nLoadedCount;
}

uint32_t CDataStreamLayer::GetImagePathCount() {
  CVurMutexGuard guard(&m_StreamLock);
  return m_nPathCount;
}

// Releases the path strings themselves, whereas GetImagePath only resets the count and writes into
// the strings it finds.
void CDataStreamLayer::FreeImagePaths() {
  for (std::unique_ptr<char[]> &pPath : m_pImagePaths) pPath.reset();
  m_nPathCount = 0;
}

void CDataStreamLayer::FreeImageSlots() {
  for (LocalImage *&pSlot : m_pImageSlots) {
    if (pSlot == nullptr) continue;
    VUR_AlignedFree(pSlot->pData);
    // Slots come from VUR_AlignedMalloc as raw memory, so they must go back through
    // VUR_AlignedFree and not through delete.
    VUR_AlignedFree(pSlot);
    pSlot = nullptr;
  }
  m_nLoadedCount = 0;
  m_ImageFolder.Reset();
  // Decoded images are matched by the address of their source, so they must go together with the
  // slots: a later allocation could land on the same address and match an outdated image.
  FreeDecodedCache();
}

// Empties the entries but keeps the array. The byte count has to be cleared in the same step,
// since GetLocalImage subtracts from it and adds to it.
void CDataStreamLayer::FreeDecodedCache() {
  if (m_pDecoded) {
    for (uint32_t i = 0; i < MAX_IMAGE_SLOTS; ++i) m_pDecoded[i] = DecodedFrame();
  }
  m_nDecodedBytes = 0;
}

void CDataStreamLayer::SetDecodedCacheLimit(uint64_t nBytes) {
  CVurMutexGuard guard(&m_StreamLock);
  m_nDecodedLimit = nBytes;
  // Emptying the cache keeps the kept bytes at or below the limit. GetLocalImage subtracts the two
  // as unsigned values, and a limit lowered beneath the bytes in use would wrap to a huge
  // remainder.
  FreeDecodedCache();
}

uint64_t CDataStreamLayer::GetDecodedCacheBytes() {
  CVurMutexGuard guard(&m_StreamLock);
  return m_nDecodedBytes;
}

void CDataStreamLayer::GetImagePath() {
  CVurMutexGuard guard(&m_StreamLock);
  // Cleared before the checks, so each early return below leaves an empty list instead of the
  // previous camera's files.
  m_nPathCount = 0;
  if (m_pDevice == nullptr) return;
  const DeviceInfoRecord *pRecord = m_pDevice->GetDeviceRecord();
  if (pRecord == nullptr) return;
  const char *pSerialField = DeviceSerialNumber(*pRecord);
  const char *pFolder = ImageFolderName(m_stKeyInfo);
  if (pSerialField == nullptr || pFolder == nullptr) return;
  char chSerial[kSerialChars + 1] = {};
  // The serial field may fill all its characters without a terminator. At most 16 are copied, and
  // the zeroed extra element ends the string.
  for (size_t i = 0; i < kSerialChars && pSerialField[i] != '\0'; ++i) chSerial[i] = pSerialField[i];
  // The serial becomes a folder name, so it is checked before a path is built from it.
  if (!IsSafePathComponent(chSerial)) return;

  const char *pBase = m_pFolders->m_chCameraDir;
  char chFolder[IMAGE_PATH_SIZE];
  if (DS_SPRINTF_S(chFolder, sizeof(chFolder), "Cameras/%s/%s", chSerial, pFolder) < 0) return;
  // The folder is reached from the base without following a link, and the
  // files are opened in the folder that was listed.
  CVurUniqueFd folder;
  if (!OpenSetupFolder(pBase, chFolder, &folder)) return;
  // A second descriptor for the same folder is needed because closedir closes the one given to
  // fdopendir, while the first must stay open for reading the files later.
  CVurUniqueFd listing(openat(folder.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listing) return;
  DIR *pDir = fdopendir(listing.Get());
  if (pDir == nullptr) return;
  // From here the DIR owns the descriptor. Released any earlier, it would leak when fdopendir
  // fails.
  listing.Release();
  m_ImageFolder = std::move(folder);
  while (m_nPathCount < MAX_IMAGE_PATHS) {
    const struct dirent *pEntry = readdir(pDir);
    if (pEntry == nullptr) break;
    if (std::strcmp(pEntry->d_name, ".") == 0 || std::strcmp(pEntry->d_name, "..") == 0) continue;
    std::unique_ptr<char[]> &pPath = m_pImagePaths[m_nPathCount];
    // Strings from an earlier listing are reused, so memory is allocated only for entries beyond
    // the longest list so far.
    if (pPath == nullptr) pPath = MakeUniqueArrayNoThrow<char>(IMAGE_PATH_SIZE);
    if (pPath == nullptr) break;
    // A path that does not fit is left out; the count does not move, so the next entry overwrites
    // the same string.
    if (DS_SPRINTF_S(pPath.get(), IMAGE_PATH_SIZE, "%s/Cameras/%s/%s/%s", pBase, chSerial, pFolder, pEntry->d_name) < 0)
      continue;
    ++m_nPathCount;
  }
  closedir(pDir);
  // Directory order is arbitrary: frames follow the files' names.
  std::sort(m_pImagePaths, m_pImagePaths + m_nPathCount,
            [](const std::unique_ptr<char[]> &a, const std::unique_ptr<char[]> &b) {
              // Plain byte order, not numeric: "img10.bmp" comes before "img2.bmp", so numbered
              // files need leading zeros to play in sequence.
              return std::strcmp(a.get(), b.get()) < 0;
            });
}

// Fills the slots from the sorted list and reuses blocks of earlier loads. GetImagePath takes the
// stream lock again while it is held here, so the lock has to allow re-entry by the same thread.
int CDataStreamLayer::LoadLocalImages() {
  CVurMutexGuard guard(&m_StreamLock);
  // The slots may take other files: nothing decoded from them stays.
  FreeDecodedCache();
  GetImagePath();
  // Only the first 100 names are considered. If three of them are skipped, 97 images are loaded
  // and the 101st file is not used as a replacement.
  const uint32_t nCandidates = std::min<uint32_t>(m_nPathCount, MAX_IMAGE_SLOTS);
  uint32_t nLoaded = 0;
  int nRet = GC_ERR_SUCCESS;
  // Blocks kept from an earlier load count against the limit as well.
  uint64_t nTotal = 0;
  for (const LocalImage *pSlot : m_pImageSlots) {
    if (pSlot != nullptr) nTotal += pSlot->nCapacity;
  }
  // Files that cannot be read as regular files are left out; the others
  // fill the slots in order.
  for (uint32_t i = 0; i < nCandidates; ++i) {
    // Indexed by the images loaded so far, not by the file, so a skipped file leaves its slot to
    // the next one and the loaded slots have no gaps.
    LocalImage *&pSlot = m_pImageSlots[nLoaded];
    if (pSlot == nullptr) {
      pSlot = static_cast<LocalImage *>(VUR_AlignedMalloc(sizeof(LocalImage), 32));
      if (pSlot == nullptr) {
        nRet = GC_ERR_RESOURCE_EXHAUSTED;
        break;
      }
      *pSlot = LocalImage{};
    }
    pSlot->nLength = 0;
    const char *pPath = m_pImagePaths[i].get();
    const int nRead = ReadImageFile(m_ImageFolder.Get(), FileNameOf(pPath), MaxImageFileBytes(m_stKeyInfo, pPath),
                                    m_nImageMemoryLimit, &nTotal, &pSlot->pData, &pSlot->nCapacity, &pSlot->nLength);
    if (nRead == GC_ERR_RESOURCE_EXHAUSTED) {
      nRet = nRead;
      break;
    }
    if (nRead != 0) continue;
    // Skipped files shift slots against paths: if file 0 is skipped, file 1 sits in slot 0 with
    // path index 1. The decoder needs this index to find the file's name.
    pSlot->nPathIndex = i;
    ++nLoaded;
  }
  // Set on failure too, so images loaded before memory ran out can be used.
  m_nLoadedCount = nLoaded;
  // Stays unset after an error, so LoadLocalImagesOnce tries again. A folder without a usable file
  // still counts as loaded.
  if (nRet == GC_ERR_SUCCESS) m_bImagesLoaded = true;
  return nRet;
}

// Decodes into m_pDecodeBuffer, which is kept between frames and replaced only by a larger one.
// The first image typically needs two calls: one that reports the size, and one into the new
// buffer. The result is valid until the next decode, so callers keep holding the stream lock while
// they use it.
int CDataStreamLayer::DecodeLocalImage(const LocalImage &stImage, uint32_t nImageType, DecodeParam &stParam) {
  const MediaLibraryEntries stEntries = GetImageLibraryEntries();
  if (stEntries.pfnDecode == nullptr) return GC_ERR_NOT_AVAILABLE;
  auto decode = [&]() {
    // Rebuilt for each attempt, so the retry sees the new buffer and its size and nothing left
    // over from the first answer.
    stParam = DecodeParam{};
    stParam.pSrcData = stImage.pData;
    // The cast loses nothing, because no loaded file exceeds 512 MiB.
    stParam.nSrcLen = static_cast<uint32_t>(stImage.nLength);
    stParam.nImageType = nImageType;
    stParam.pDstBuf = m_pDecodeBuffer;
    stParam.nDstBufSize = m_nDecodeCapacity;
    return stEntries.pfnDecode(m_hDecoder, &stParam);
  };
  auto allocate = [&](uint32_t nLength) {
    VUR_AlignedFree(m_pDecodeBuffer);
    // Capacity drops to 0 before the allocation, so a failure leaves a null pointer with a
    // matching size.
    m_nDecodeCapacity = 0;
    m_pDecodeBuffer = static_cast<uint8_t *>(VUR_AlignedMalloc(nLength, 32));
    if (m_pDecodeBuffer == nullptr) return false;
    m_nDecodeCapacity = nLength;
    return true;
  };

  uint32_t nResult = decode();
  // Only the size answer asks for a retry: any other first answer is final,
  // and a zero length is never allocated.
  if (nResult == ZT_PL_ERR_BUFFER_TOO_SMALL && stParam.nDstLen > 0) {
    if (m_pDecodeBuffer == nullptr || m_nDecodeCapacity < stParam.nDstLen) {
      if (!allocate(stParam.nDstLen)) return GC_ERR_RESOURCE_EXHAUSTED;
    }
    nResult = decode();
  }
  if (nResult != ZT_PL_OK) {
    TraceLog("qel:RecvThreadProcess, ZT_PL_Decode fail nRet = %x", nResult);
    return MediaResultToGenTL(nResult);
  }
  // The reported image must lie in the decode buffer and match its geometry.
  const uint64_t nBytesPerPixel = GetImagePixelBytes(stParam.nPixelType);
  // For 640 x 480 in RGB8 this is 640 * 480 * 3 = 921,600 bytes, which the reported length must
  // equal exactly. The check is skipped for types without a whole number of bytes per pixel.
  const uint64_t nExpected = static_cast<uint64_t>(stParam.nWidth) * stParam.nHeight * nBytesPerPixel;
  if (m_pDecodeBuffer == nullptr || stParam.nDstLen > m_nDecodeCapacity ||
      (nBytesPerPixel != 0 && (nExpected == 0 || nExpected != stParam.nDstLen)))
    return GC_ERR_ERROR;
  return GC_ERR_SUCCESS;
}

int CDataStreamLayer::GetLocalImage(StreamFrame &frame, uint32_t nIndex, uint8_t *pScratch, uint64_t nScratchSize,
                                    const DeviceKeyInfo &stKey) {
  CVurMutexGuard guard(&m_StreamLock);
  if (nIndex >= m_nLoadedCount) return GC_ERR_NO_DATA;
  const LocalImage *pImage = m_pImageSlots[nIndex];
  if (pImage == nullptr || pImage->pData == nullptr || pImage->nLength == 0) return GC_ERR_NO_DATA;
  const bool bBayer = IsBayer8PixelFormat(stKey.nPixelFormat);
  // Raw 3D frames bypass the cache: they are already a plain copy of the file, and their chunk
  // list has to be built for each frame.
  const bool b3D = Is3DCamera(stKey) && m_nPathCount > 0;
  // A kept image of the same file, region and format is copied, when the
  // fill would have succeeded with this buffer and scratch; anything else
  // takes the decoding path and its own answers.
  if (!b3D && m_pDecoded) {
    const DecodedFrame &kept = m_pDecoded[nIndex];
    // Pointer and length cannot reveal a new file of equal size read into the same block; that is
    // why LoadLocalImages empties the cache first.
    if (kept.pData && kept.pImage == pImage && kept.pSource == pImage->pData && kept.nSourceLength == pImage->nLength &&
        kept.nOffsetX == stKey.nOffsetX && kept.nOffsetY == stKey.nOffsetY && kept.nKeyWidth == stKey.nWidth &&
        kept.nKeyHeight == stKey.nHeight && kept.nPixelFormat == stKey.nPixelFormat && frame.nSize >= kept.nLength &&
        (!kept.bNeedsScratch || (pScratch != nullptr && nScratchSize >= kept.nScratchNeeded))) {
      std::memcpy(frame.pBase, kept.pData.get(), kept.nLength);
      frame.nSizeFilled = frame.nDataSize = kept.nLength;
      frame.nWidth = kept.nWidth;
      frame.nHeight = kept.nHeight;
      frame.nPixelFormat = stKey.nPixelFormat;
      return GC_ERR_SUCCESS;
    }
  }
  const int nRet = DecodeLocalImageFrame(frame, nIndex, pScratch, nScratchSize, stKey);
  if (nRet != GC_ERR_SUCCESS || b3D || frame.nSizeFilled == 0) return nRet;
  // Keep what was made, within the bound.
  if (!m_pDecoded) m_pDecoded.reset(new (std::nothrow) DecodedFrame[MAX_IMAGE_SLOTS]);
  if (!m_pDecoded) return nRet;
  DecodedFrame &kept = m_pDecoded[nIndex];
  // The replaced entry leaves the total before its length is lost, so the bytes are not counted
  // twice.
  m_nDecodedBytes -= kept.nLength;
  kept = DecodedFrame();
  // The frame itself is complete at this point; not keeping it only means decoding again next
  // time. With a limit of 256 MiB and 250 MiB in use, a 10 MiB image is not kept.
  if (frame.nSizeFilled > m_nDecodedLimit - m_nDecodedBytes) return nRet;
  kept.pData.reset(new (std::nothrow) uint8_t[frame.nSizeFilled]);
  // The entry still has length 0 here, so it agrees with the total although nothing was stored.
  if (!kept.pData) return nRet;
  std::memcpy(kept.pData.get(), frame.pBase, frame.nSizeFilled);
  kept.nLength = frame.nSizeFilled;
  kept.pImage = pImage;
  kept.pSource = pImage->pData;
  kept.nSourceLength = pImage->nLength;
  kept.nOffsetX = stKey.nOffsetX;
  kept.nOffsetY = stKey.nOffsetY;
  kept.nKeyWidth = stKey.nWidth;
  kept.nKeyHeight = stKey.nHeight;
  kept.nPixelFormat = stKey.nPixelFormat;
  kept.nWidth = frame.nWidth;
  kept.nHeight = frame.nHeight;
  // GetLocalBayer8Image refuses a null scratch even when it clips nothing, and a kept Bayer image
  // has to give the same answer.
  kept.bNeedsScratch = bBayer;
  // A Bayer frame smaller than the key was not clipped and used no scratch
  // bytes; a clipped one used its RGB region.
  kept.nScratchNeeded = bBayer && (frame.nWidth == stKey.nWidth && frame.nHeight == stKey.nHeight)
                            ? static_cast<uint64_t>(stKey.nWidth) * stKey.nHeight * 3
                            : 0;
  m_nDecodedBytes += kept.nLength;
  return nRet;
}

int CDataStreamLayer::DecodeLocalImageFrame(StreamFrame &frame, uint32_t nIndex, uint8_t *pScratch,
                                            uint64_t nScratchSize, const DeviceKeyInfo &stKey) {
  const LocalImage *pImage = m_pImageSlots[nIndex];
  if (pImage == nullptr || pImage->pData == nullptr || pImage->nLength == 0) return GC_ERR_NO_DATA;
  const char *pName = FileNameOf(m_pImagePaths[pImage->nPathIndex].get());

  if (Is3DCamera(stKey) && m_nPathCount > 0) {
    // The mode field may use its full size without a terminator, so it is copied into an array one
    // larger before any string function sees it.
    char chMode[sizeof(stKey.chImageMode) + 1] = {};
    std::memcpy(chMode, stKey.chImageMode, sizeof(stKey.chImageMode));
    // The file name must contain the camera's image mode, so a folder can hold frames of several
    // modes and the files of the others are refused.
    if (std::strstr(pName, chMode) == nullptr) return GC_ERR_INVALID_INDEX;
    frame.chunks.Clear();
    if (frame.nSize < pImage->nLength) return GC_ERR_BUFFER_TOO_SMALL;
    std::memcpy(frame.pBase, pImage->pData, pImage->nLength);
    // Must be set before ParseChunk, which starts reading at the end given by nDataSize.
    frame.nSizeFilled = frame.nDataSize = pImage->nLength;
    // Geometry and format are starting values from the camera and the mode; chunks found in the
    // trailer may overwrite them.
    frame.nWidth = stKey.nWidth;
    frame.nHeight = stKey.nHeight;
    frame.nPixelFormat = stKey.nPixelFormat;
    if (std::strcmp(chMode, "Origin") == 0)
      frame.nPixelFormat = 0x01080001;
    else if (std::strcmp(chMode, "PointCloud3D") == 0)
      frame.nPixelFormat = 0x023000B9;
    else if (std::strcmp(chMode, "Range3DImage") == 0)
      frame.nPixelFormat = 0x011000B8;
    ParseChunk(frame);
    return GC_ERR_SUCCESS;
  }

  const MediaLibraryEntries stEntries = GetImageLibraryEntries();
  if (m_hDecoder == nullptr) {
    if (stEntries.pfnCreateHandle == nullptr) return GC_ERR_RESOURCE_IN_USE;
    // Created on the first decode and kept for later ones; Close gives it back.
    m_hDecoder = stEntries.pfnCreateHandle();
    if (m_hDecoder == nullptr) return GC_ERR_INVALID_HANDLE;
  }
  const char *pExtension = std::strrchr(pName, '.');
  uint32_t nImageType;
  // The comparison is exact, so "a.BMP" is not accepted.
  if (pExtension != nullptr && std::strcmp(pExtension, ".bmp") == 0)
    nImageType = ZT_PL_IMAGE_BMP;
  else if (pExtension != nullptr && std::strcmp(pExtension, ".jpg") == 0)
    nImageType = ZT_PL_IMAGE_JPEG;
  else
    return GC_ERR_NOT_IMPLEMENTED;

  DecodeParam stDecoded;
  int nRet = DecodeLocalImage(*pImage, nImageType, stDecoded);
  if (nRet != GC_ERR_SUCCESS) return nRet;
  // Has to come before the type check below: a Bayer frame is made from an RGB image, whose type
  // never equals that of the Bayer format.
  if (IsBayer8PixelFormat(stKey.nPixelFormat))
    return GetLocalBayer8Image(frame, stDecoded, pScratch, nScratchSize, stKey);
  // Compared in 64 bits, so a large unsigned type cannot wrap onto the -1 of an unlisted format.
  if (static_cast<int64_t>(stDecoded.nPixelType) != GetImagePixelType(stKey.nPixelFormat))
    return GC_ERR_INVALID_PARAMETER;

  // One dimension above the key geometry is enough to clip. The region goes straight into the
  // frame, so no extra copy is needed.
  if (stDecoded.nWidth > stKey.nWidth || stDecoded.nHeight > stKey.nHeight) {
    if (stEntries.pfnClip == nullptr) return GC_ERR_RESOURCE_IN_USE;
    ClipParam stClip = {};
    stClip.nSrcWidth = stDecoded.nWidth;
    stClip.nSrcHeight = stDecoded.nHeight;
    stClip.nPixelType = stDecoded.nPixelType;
    stClip.pSrcData = m_pDecodeBuffer;
    stClip.nSrcLen = stDecoded.nDstLen;
    stClip.nOffsetX = stKey.nOffsetX;
    stClip.nOffsetY = stKey.nOffsetY;
    stClip.nWidth = stKey.nWidth;
    stClip.nHeight = stKey.nHeight;
    stClip.pDstBuf = frame.pBase;
    // The library takes a 32-bit size. Without the cap, a buffer of exactly 4 GiB would be passed
    // as 0.
    stClip.nDstBufSize = static_cast<uint32_t>(std::min<uint64_t>(frame.nSize, 0xFFFFFFFFu));
    const uint32_t nResult = stEntries.pfnClip(m_hDecoder, &stClip);
    if (nResult != ZT_PL_OK) {
      TraceLog("qel:RecvThreadProcess,ZT_PL_Clip fail nRet = %x", nResult);
      return MediaResultToGenTL(nResult);
    }
    const uint64_t nExpected =
        static_cast<uint64_t>(stKey.nWidth) * stKey.nHeight * GetImagePixelBytes(stDecoded.nPixelType);
    if (stClip.nDstLen != nExpected || stClip.nDstLen > frame.nSize) return GC_ERR_ERROR;
    frame.nSizeFilled = frame.nDataSize = stClip.nDstLen;
    frame.nWidth = stKey.nWidth;
    frame.nHeight = stKey.nHeight;
  } else {
    // A smaller image is neither scaled nor padded; the frame reports the image's own width and
    // height.
    if (frame.nSize < stDecoded.nDstLen) return GC_ERR_BUFFER_TOO_SMALL;
    std::memcpy(frame.pBase, m_pDecodeBuffer, stDecoded.nDstLen);
    frame.nSizeFilled = frame.nDataSize = stDecoded.nDstLen;
    frame.nWidth = stDecoded.nWidth;
    frame.nHeight = stDecoded.nHeight;
  }
  frame.nPixelFormat = stKey.nPixelFormat;
  return GC_ERR_SUCCESS;
}

int CDataStreamLayer::GetLocalBayer8Image(StreamFrame &frame, const DecodeParam &stDecoded, uint8_t *pScratch,
                                          uint64_t nScratchSize, const DeviceKeyInfo &stKey) {
  // The mosaic is computed from 8-bit RGB only, and the scratch is demanded up front, whether or
  // not clipping follows.
  if (pScratch == nullptr || stDecoded.nPixelType != ZT_PL_PIXEL_RGB8) return GC_ERR_ABORT;
  const uint8_t *pRGB = m_pDecodeBuffer;
  uint32_t nWidth = stDecoded.nWidth;
  uint32_t nHeight = stDecoded.nHeight;
  if (stDecoded.nWidth > stKey.nWidth || stDecoded.nHeight > stKey.nHeight) {
    const MediaLibraryEntries stEntries = GetImageLibraryEntries();
    if (stEntries.pfnClip == nullptr) return GC_ERR_RESOURCE_IN_USE;
    ClipParam stClip = {};
    stClip.nSrcWidth = stDecoded.nWidth;
    stClip.nSrcHeight = stDecoded.nHeight;
    stClip.nPixelType = ZT_PL_PIXEL_RGB8;
    stClip.pSrcData = m_pDecodeBuffer;
    stClip.nSrcLen = stDecoded.nDstLen;
    stClip.nOffsetX = stKey.nOffsetX;
    stClip.nOffsetY = stKey.nOffsetY;
    stClip.nWidth = stKey.nWidth;
    stClip.nHeight = stKey.nHeight;
    // The clipped region goes to the scratch because RGB needs three bytes a pixel, while the
    // frame may have room for just the one byte of the mosaic.
    stClip.pDstBuf = pScratch;
    stClip.nDstBufSize = static_cast<uint32_t>(std::min<uint64_t>(nScratchSize, 0xFFFFFFFFu));
    const uint32_t nResult = stEntries.pfnClip(m_hDecoder, &stClip);
    if (nResult != ZT_PL_OK) {
      TraceLog("qel:GetLocalBayer8Image, ZT_PL_Clip fail nRet = %x", nResult);
      return MediaResultToGenTL(nResult);
    }
    if (stClip.nDstLen != static_cast<uint64_t>(stKey.nWidth) * stKey.nHeight * 3 || stClip.nDstLen > nScratchSize)
      return GC_ERR_ERROR;
    pRGB = pScratch;
    nWidth = stKey.nWidth;
    nHeight = stKey.nHeight;
  }
  const uint64_t nPixels = static_cast<uint64_t>(nWidth) * nHeight;
  // Checked before the conversion, which is given the geometry but no buffer size. A 640 x 480
  // mosaic needs 307,200 bytes, a third of its RGB source.
  if (frame.nSize < nPixels) return GC_ERR_BUFFER_TOO_SMALL;
  // The four Bayer formats are consecutive, so the difference is the order: 0x01080009 gives 1.
  ConvertRGB24ToBayer8(pRGB, frame.pBase, nWidth, nHeight, static_cast<EBayerOrder>(stKey.nPixelFormat - 0x01080008u));
  frame.nWidth = nWidth;
  frame.nHeight = nHeight;
  frame.nSizeFilled = frame.nDataSize = nPixels;
  frame.nPixelFormat = stKey.nPixelFormat;
  return GC_ERR_SUCCESS;
}

// Draws eight horizontal bands, clamped to the buffer. An nCounter above 7 highlights none, and an
// unsupported pixel format returns with the frame unchanged.
void CDataStreamLayer::GetTmpData(StreamFrame &frame, uint32_t nCounter, uint8_t *pScratch, uint64_t nScratchSize,
                                  const DeviceKeyInfo &stKey) {
  static const uint8_t kMono8Bands[8] = {239, 223, 191, 159, 127, 95, 63, 47};
  static const uint16_t kMono10Bands[8] = {0x03BF, 0x037F, 0x02FF, 0x027F, 0x01FF, 0x017F, 0x00FF, 0x00BF};
  static const uint16_t kMono12Bands[8] = {0xFEFF, 0xFDFF, 0xFBFF, 0xF9FF, 0xF7FF, 0xF5FF, 0xF3FF, 0xF2FF};
  static const uint8_t kRGBBands[8][3] = {{0, 0, 0},   {255, 255, 255}, {255, 0, 0},   {0, 255, 0},
                                          {0, 0, 255}, {255, 255, 0},   {255, 0, 255}, {0, 255, 255}};

  const uint32_t nPixelFormat = stKey.nPixelFormat;
  const bool bBayer = IsBayer8PixelFormat(nPixelFormat);
  uint32_t nBytesPerPixel;
  uint8_t chBands[8][3];
  uint8_t chHighlight[3];
  if (nPixelFormat == kMono8) {
    nBytesPerPixel = 1;
    for (int i = 0; i < 8; ++i) chBands[i][0] = kMono8Bands[i];
    chHighlight[0] = 255;
  } else if (nPixelFormat == kMono10 || nPixelFormat == kMono12) {
    nBytesPerPixel = 2;
    const uint16_t *pBands = nPixelFormat == kMono10 ? kMono10Bands : kMono12Bands;
    for (int i = 0; i < 8; ++i) {
      // 16-bit samples are stored low byte first: 0x03BF becomes BF, 03.
      chBands[i][0] = static_cast<uint8_t>(pBands[i] & 0xFF);
      chBands[i][1] = static_cast<uint8_t>(pBands[i] >> 8);
    }
    const uint16_t nHighlight = nPixelFormat == kMono10 ? 0x03FF : 0xFFFF;
    chHighlight[0] = static_cast<uint8_t>(nHighlight & 0xFF);
    chHighlight[1] = static_cast<uint8_t>(nHighlight >> 8);
  } else if (nPixelFormat == kRGB8 || bBayer) {
    nBytesPerPixel = 3;
    std::memcpy(chBands, kRGBBands, sizeof(chBands));
    // This grey is not among the band colours, so the highlighted band stands out wherever it is.
    chHighlight[0] = chHighlight[1] = chHighlight[2] = 127;
  } else {
    return;
  }

  // A Bayer pattern is drawn in RGB first and then turned into the mosaic.
  uint8_t *pTarget = frame.pBase;
  uint64_t nTargetSize = frame.nSize;
  if (bBayer && pScratch != nullptr) {
    pTarget = pScratch;
    nTargetSize = nScratchSize;
  }
  // Whole rows only: a height of 1084 gives 135 rows a band, and the 4 rows left over are drawn
  // after the loop.
  const uint64_t nBandBytes = static_cast<uint64_t>(stKey.nHeight / 8) * stKey.nWidth * nBytesPerPixel;
  for (uint32_t i = 0; i < 8; ++i) {
    // Clamping both ends turns bands beyond a short buffer into empty ranges, which FillPixels
    // ignores.
    const uint64_t nFrom = std::min(nTargetSize, nBandBytes * i);
    const uint64_t nTo = std::min(nTargetSize, nBandBytes * (i + 1));
    FillPixels(pTarget, nFrom, nTo, i == nCounter ? chHighlight : chBands[i], nBytesPerPixel);
  }
  // Continues the last band, highlighted or not, through the leftover rows and on to the end of
  // the target, so no old bytes remain there.
  FillPixels(pTarget, std::min(nTargetSize, nBandBytes * 8), nTargetSize, nCounter == 7 ? chHighlight : chBands[7],
             nBytesPerPixel);

  uint64_t nOutputPixelBytes = nBytesPerPixel;
  if (bBayer) {
    // The mosaic covers the key geometry, cut to the rows that both the RGB
    // pattern and the buffer hold.
    uint64_t nRows = stKey.nHeight;
    // Guards the divisions below. With a width of 640 and a frame of 256,000 bytes, 400 rows fit,
    // so a height of 480 is cut to 400.
    if (stKey.nWidth != 0) {
      nRows = std::min(nRows, frame.nSize / stKey.nWidth);
      nRows = std::min(nRows, nTargetSize / (static_cast<uint64_t>(stKey.nWidth) * 3));
    }
    ConvertRGB24ToBayer8(pTarget, frame.pBase, stKey.nWidth, static_cast<uint32_t>(nRows),
                         static_cast<EBayerOrder>(nPixelFormat - 0x01080008u));
    // The pattern was drawn with three bytes a pixel, but the mosaic holds one, and the filled
    // size must follow the mosaic.
    nOutputPixelBytes = 1;
  }
  frame.nWidth = stKey.nWidth;
  frame.nHeight = stKey.nHeight;
  frame.nPixelFormat = nPixelFormat;
  frame.nSizeFilled = frame.nDataSize =
      std::min(frame.nSize, static_cast<uint64_t>(stKey.nWidth) * stKey.nHeight * nOutputPixelBytes);
}

int CDataStreamLayer::ReservedAnswer() { return GC_ERR_SUCCESS; }

int CDataStreamLayer::ReservedAnswerEx() { return GC_ERR_SUCCESS; }

// Test and load happen under one hold of the lock, so two callers cannot both find the images
// absent and load them twice.
int CDataStreamLayer::LoadLocalImagesOnce() {
  CVurMutexGuard guard(&m_StreamLock);
  return m_bImagesLoaded ? GC_ERR_SUCCESS : LoadLocalImages();
}
