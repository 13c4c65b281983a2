#include "format_writers/rss_archive_writer.h"

#include <algorithm>
#include <fstream>
#include <system_error>

#include "format_writers/writer_failure.h"

namespace velkoran::test {

namespace {

void put_u32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

}  // namespace

std::string rss_archive_bytes(const std::vector<RssRecord>& records, const RssArchiveLayout& layout) {
    const auto count = static_cast<std::uint32_t>(records.size());
    const std::uint64_t stride = layout.no_gap ? 92 : 100;
    std::uint64_t blob_offset = 4 + stride * count;

    std::string out;
    put_u32(out, layout.count.value_or(count));
    for (const RssRecord& record : records) {
        std::string name = record.name.substr(0, 80);
        name.resize(80, '\0');
        out += name;
        put_u32(out, record.offset.value_or(static_cast<std::uint32_t>(blob_offset)));
        put_u32(out, record.size.value_or(static_cast<std::uint32_t>(record.data.size())));
        put_u32(out, static_cast<std::uint32_t>(record.block));
        blob_offset += record.data.size();
    }
    if (!layout.no_gap) out.append(8 * static_cast<std::size_t>(count), '\0');
    for (const RssRecord& record : records)
        out += record.data;
    return out;
}

std::filesystem::path write_rss_archive(const std::filesystem::path& path,
                                        const std::vector<RssRecord>& records,
                                        const RssArchiveLayout& layout) {
    std::error_code ec;
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    const std::string bytes = rss_archive_bytes(records, layout);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) writer_failure("cannot write " + path.string());
    return path;
}

}  // namespace velkoran::test
