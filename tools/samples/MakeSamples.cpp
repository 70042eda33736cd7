// Writes a small set of sample files for a first merge: an edit image as .bin and as .dld, a
// logo as JPEG and as BMP, a default block and a key block.
#include <cstdio>
// libjpeg's header needs FILE and size_t declared first.
#include <jpeglib.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "checksum/Crc32Mpeg2.h"
#include "dld/DldWriter.h"
#include "dld/PackConfig.h"
#include "image/FileDirectory.h"
#include "image/ImageLayout.h"
#include "image/PartitionTable.h"
#include "logo/Bitmap.h"
#include "platform/ByteFile.h"
#include "platform/ByteOrder.h"

namespace {

using flashweld::Bitmap;
using Bytes = std::vector<std::uint8_t>;

void Write(const std::string& path, const Bytes& bytes) {
  flashweld::WriteFileInOneStep(path, [&](flashweld::ByteFile& file) {
    file.WriteAt(0, bytes);
    return true;
  });
}

// A logo: a dark blue ground, a light disc and a band of colour along the bottom.
Bitmap Logo() {
  Bitmap logo(720, 576, 24);
  for (int y = 0; y < 576; ++y) {
    auto row = logo.Row(y);
    for (int x = 0; x < 720; ++x) {
      const int dx = x - 360, dy = y - 260;
      std::uint8_t r = 20, g = 30, b = 90;
      // The disc has radius 150 around (360, 260); the strict comparison makes it span rows 111 to
      // 409, clear of the band that starts at row 471.
      if (dx * dx + dy * dy < 150 * 150) r = g = b = 235;
      // Red climbs from 0 to 255 across the row while blue falls by the same amount: x = 360 gives
      // 360 * 255 / 719 = 127 for red and 128 for blue.
      if (y > 470) r = std::uint8_t(x * 255 / 719), g = 120, b = std::uint8_t(255 - x * 255 / 719);
      row[std::size_t(x) * 3] = b;
      row[std::size_t(x) * 3 + 1] = g;
      row[std::size_t(x) * 3 + 2] = r;
    }
  }
  return logo;
}

// Compresses one row at a time into memory. The rows of the bitmap hold blue first, so each is
// copied to rgb with red and blue exchanged before libjpeg sees it.
Bytes Jpeg(const Bitmap& picture) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // With a null buffer and size 0 libjpeg allocates the output itself and grows it as needed; the
  // caller has to free it.
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = JDIMENSION(picture.Width());
  info.image_height = JDIMENSION(picture.Height());
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  // The defaults depend on in_color_space, so that is set before; the quality comes after, since
  // the defaults would overwrite its tables.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 90, TRUE);
  jpeg_start_compress(&info, TRUE);
  Bytes rgb(picture.RowBytes());
  while (info.next_scanline < info.image_height) {
    const auto row = picture.Row(int(info.next_scanline));
    for (std::size_t x = 0; x < rgb.size(); x += 3) {
      rgb[x] = row[x + 2], rgb[x + 1] = row[x + 1], rgb[x + 2] = row[x];
    }
    JSAMPROW pointer = rgb.data();
    jpeg_write_scanlines(&info, &pointer, 1);
  }
  // buffer and size are final only once the compressor has finished, so they are read after this
  // call.
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  Bytes bytes(buffer, buffer + size);
  // Destroying the compressor leaves the output buffer alone; it came from malloc and is freed
  // once its bytes are copied.
  std::free(buffer);
  return bytes;
}

// A 2 MiB edit image: a directory with the anchor entry, the ModeID and three logo entries, a
// manufacturer block and a partition table whose checked partitions hold their checksums.
Bytes EditImage() {
  using namespace flashweld;
  Bytes image(kEditImageSize, 0xFF);
  // A slowly rising pattern in which each value lasts 16 or 17 bytes: at 0x10000 it begins with
  // 0x80. Bytes that nothing here or below writes stay 0xFF.
  for (std::size_t i = 0x10000; i < 0x100000; ++i) image[i] = std::uint8_t((i * 31) >> 9);
  struct Entry {
    const char* name;
    std::size_t length;
  };
  const Entry entries[] = {{"bootloader", 0x8000},
                           {"modelid", 11},
                           {"boot", 0x3000},
                           {"menu", 0x3000},
                           {"radio", 0x3000}};
  // Entry offsets count from 0x10000 in the image. Each entry starts at the aligned end of the one
  // before: "modelid" lies at 0x8000 with 11 bytes, so "boot" follows at 0x8010.
  std::int32_t offset = 0;
  for (std::size_t i = 0; i < std::size(entries); ++i) {
    DirectoryEntry entry;
    entry.Offset = offset;
    entry.Size = std::int32_t(entries[i].length);
    std::copy_n(entries[i].name, std::strlen(entries[i].name), entry.Name.begin());
    EncodeDirectoryEntry(entry,
                         std::span(image).subspan(kDirectoryEntries.edit_offset + 64 * i, 64));
    // Only this entry gets contents of its own; the others keep the pattern. The text must stay as
    // long as the 11 bytes declared above.
    if (i == 1) {
      const std::string modeid = "ST51XX-DEMO";
      std::copy(modeid.begin(), modeid.end(), image.begin() + 0x10000 + offset);
    }
    offset = std::int32_t(Align16(offset + std::int64_t(entries[i].length)));
  }
  WriteI32Le(image, kEntryCountField.edit_offset, std::int32_t(std::size(entries)));

  ManufacturerBlock block{};
  // The pieces add up to 48 bytes: 1 + 15 + 4 * 8. The last two must remain separate literals,
  // since "\0" directly followed by "3" would be read as one octal escape.
  const char fields[] =
      "\x07"
      "SAMPLE-MAKER\0\0\0"
      "MOD51XX\0"
      "HW-1.0\0\0"
      "APP\0\0\0\0\0"
      "3.1.07\0\0";
  std::copy_n(fields, 48, block.begin());
  std::vector<PartitionRecord> table;
  for (std::uint8_t p = 0; p < 6; ++p) {
    // The payloads, the key block, the default block and the rest, each checked.
    const std::uint32_t addresses[] = {0x40010000, 0x40020000, 0x40100000,
                                       0x40180000, 0x40190000, 0x401B0000};
    // Partitions are numbered from 1. The checksum stays 0 until the loop below computes it from
    // the image.
    table.push_back({std::uint8_t(p + 1), addresses[p], 0x10000, 1, 0});
  }
  block[kPartitionCountOffset] = std::uint8_t(table.size());
  std::copy(block.begin(), block.end(), image.begin() + kManufacturerBlockRegion.edit_offset);
  for (std::size_t i = 0; i < table.size(); ++i) {
    // The checksum is taken from the image itself, so whatever belongs inside a partition must be
    // written before this loop.
    table[i].Crc =
        Crc32Mpeg2(std::span(image).subspan(table[i].Address - kFlashBase, kFlashBlockSize));
    EncodePartitionRecord(table[i],
                          std::span(image).subspan(kPartitionTableRegion.edit_offset + 13 * i, 13));
  }
  return image;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 3) {
    std::cerr << "usage: flashweld-samples IMAGECFG FOLDER\n";
    return 2;
  }
  try {
    const std::string folder = std::string(argv[2]) + "/";
    std::filesystem::create_directories(folder);
    const Bytes edit = EditImage();
    Write(folder + "demo.bin", edit);

    const Bytes config_bytes = flashweld::ReadWholeFile(argv[1], 1 << 20);
    const std::string config_text(config_bytes.begin(), config_bytes.end());
    const auto config = flashweld::ParsePackConfig(config_text, argv[1]);
    // Partition offsets in IMAGECFG count from 0x10000 of the edit image: an offset of 0x8000
    // means byte 0x18000.
    const auto work = std::span(edit).subspan(0x10000);
    std::vector<flashweld::PackPartition> partitions;
    for (const auto& range : config.partitions) {
      partitions.push_back({range.name, range.offset, work.subspan(range.offset, range.length)});
    }
    flashweld::ManufacturerBlock block{};
    // The block is read back from the edit image, so demo.bin and demo_all.dld carry the same
    // manufacturer fields.
    std::copy_n(edit.begin() + 0x17FC00, block.size(), block.begin());
    Write(folder + "demo_all.dld", flashweld::BuildDldContainer(block, partitions));

    const Bitmap logo = Logo();
    logo.Save(folder + "logo.bmp");
    Write(folder + "logo.jpg", Jpeg(logo));
    Bytes default_block(0x20000);
    // The pattern repeats every 97 bytes, which does not divide a power of two, so bytes 0x10000
    // apart differ.
    for (std::size_t i = 0; i < default_block.size(); ++i) default_block[i] = std::uint8_t(i % 97);
    Write(folder + "default.bin", default_block);
    Bytes key(0x10000, 0xFF);
    for (std::size_t i = 0; i < 256; ++i) key[i] = std::uint8_t(i);
    Write(folder + "key.bin", key);
    std::cout << "sample files written to " << folder << '\n';
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "flashweld-samples: " << error.what() << '\n';
    return 1;
  }
}
