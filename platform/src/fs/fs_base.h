// The base file system of one volume: device paths over a host folder, the attributes
// the layer stores, ROM trees and share modes. Its entry points have the filter shapes.
#pragma once
#include <string>
#include <vector>

#include "qnzplat/fsd.h"

namespace qnzfs {

struct BaseVolume;

// hostRoot: the folder backing the volume; romPaths: volume-relative trees read as INROM.
BaseVolume* BaseVolumeCreate(const std::string& hostRoot, const std::vector<std::u16string>& romPaths,
                             uint32_t serial);
void BaseVolumeDestroy(BaseVolume* volume);
const std::string& BaseVolumeRoot(const BaseVolume* volume);
// The base layer's entry points, with the volume as their context.
void BaseFillNextLayer(BaseVolume* volume, FSD_NEXT_LAYER* out);

// The base file opened last on this thread (so the manager can hand out a read descriptor
// for the file a filter opened below itself).
void BaseResetLastOpen();
PFILE BaseLastOpen();
// A descriptor of the base file (owned by it), and its volume-relative path.
int BaseFileDescriptor(PFILE file);
const std::u16string& BaseFilePath(PFILE file);
// Whether a file is open anywhere through the base layer (for removing a whole volume).
size_t BaseOpenFileCount();

// Maps errno to the system's error number.
uint32_t ErrnoToError(int err);

}  // namespace qnzfs
