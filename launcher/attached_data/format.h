// Constants of the attached data: resource 27 (RT_RCDATA) holds "QV", the
// compression flag 'Y', then zstd frames whose content is the record stream
// (UTF-16LE name with its 0 unit, u64 LE size, content; an empty name ends).
#pragma once

enum {
    attached_data_resource_id = 27,
    splash_resource_id = 28,
    attached_header_size = 3,
};

static const unsigned char attached_magic_0 = 'Q';
static const unsigned char attached_magic_1 = 'V';
static const unsigned char attached_flag_zstd = 'Y';
