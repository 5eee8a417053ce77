// The decoder classes in the order every object is offered to them.
#include "decoders/cab_decoder.h"
#include "decoders/decoder.h"
#include "decoders/gz_decoder.h"
#include "decoders/mime_decoder.h"
#include "decoders/mms_decoder.h"
#include "decoders/sis_decoder.h"
#include "decoders/tar_decoder.h"
#include "decoders/zip_decoder.h"

// Each decoder adds its factory at its place below; the scan driver only walks the table.
// Order: Zip, SIS, MIME, CAB, GZ, TAR, MMS.
const DecoderFactory DecoderFactoryTable[] = {
    ZipDecoderCreate,
    SisDecoderCreate,
    MimeDecoderCreate,
    CabDecoderCreate,
    GzDecoderCreate,
    TarDecoderCreate,
    MmsDecoderCreate,
    nullptr,
};
