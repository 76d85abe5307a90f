/*
 * Turns the bytes of an .ico file into the resources an executable carries: one RT_ICON per image,
 * with ids counting from 1, and one RT_GROUP_ICON built from the file's own directory. Each
 * directory entry is checked against the file before its image is copied into memory, and the
 * group is added last, after every icon.
 */
#include "pack/resources/icon_resources.h"

#include "pack/support/byte_order.h"
#include "pack/support/errors.h"

#include <cstring>

namespace onefile {

namespace {

const size_t ico_header_size = 6;
const size_t ico_entry_size = 16;
const unsigned char png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

} // namespace

std::vector<resource> icon_resources_from_ico(const std::vector<unsigned char>& ico, const std::filesystem::path& path,
                                              uint16_t language)
{
    auto refuse = [&](const std::string& why) { return pack_error("icon " + quoted(path) + " is not a usable .ico: " + why); };
    // An icon file starts with a reserved 0, then type 1 for icons, then the image count.
    if (ico.size() < ico_header_size || get_u16(&ico[0]) != 0 || get_u16(&ico[2]) != 1) {
        throw refuse("no icon header");
    }
    uint16_t count = get_u16(&ico[4]);
    if (count == 0) {
        throw refuse("no images");
    }
    // Example: 3 images need 6 + 3 * 16 = 54 bytes before any image data.
    if (ico.size() < ico_header_size + ico_entry_size * count) {
        throw refuse("directory truncated");
    }

    std::vector<resource> out;
    byte_builder group;
    group.u16(0);  // reserved
    group.u16(1);  // type: icon
    group.u16(count);
    for (uint16_t i = 0; i < count; i++) {
        const unsigned char* entry = &ico[ico_header_size + ico_entry_size * i];
        uint32_t size = get_u32(entry + 8);
        uint32_t offset = get_u32(entry + 12);
        std::string which = "image " + std::to_string(i + 1);
        // Each image must lie after the directory and wholly inside the file. The offset is
        // compared with the file size before size > size - offset is tested, so the subtraction
        // cannot wrap. The value 40 is a bitmap header's size, the least a bitmap image can be.
        if (size < 40 || offset < ico_header_size + ico_entry_size * count || offset > ico.size() ||
            size > ico.size() - offset) {
            throw refuse(which + " lies outside the file");
        }
        const unsigned char* image = &ico[offset];
        bool is_png = size >= sizeof png_signature && std::memcmp(image, png_signature, sizeof png_signature) == 0;
        // A bitmap image starts with its header's size, 40.
        if (!is_png && get_u32(image) != 40) {
            throw refuse(which + " is neither PNG nor a Windows bitmap");
        }
        // Since i < count <= 65535, i + 1 always fits in 16 bits.
        uint16_t id = (uint16_t)(i + 1);
        resource icon;
        icon.type = rt_icon;
        icon.name = id;
        icon.language = language;
        icon.data = resource_bytes::of(std::vector<unsigned char>(image, image + size));
        out.push_back(std::move(icon));

        // GRPICONDIRENTRY: the ICONDIRENTRY's first 12 bytes, then the id.
        group.append(entry, 12);
        group.u16(id);
    }
    // The group holds 6 header bytes plus 14 per image, so 3 images give 48 bytes.
    resource directory;
    directory.type = rt_group_icon;
    directory.name = icon_group_id;
    directory.language = language;
    directory.data = resource_bytes::of(std::move(group.bytes));
    out.push_back(std::move(directory));
    return out;
}

} // namespace onefile
