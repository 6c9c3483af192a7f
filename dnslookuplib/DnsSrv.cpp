#include "dnslookuplib/DnsSrv.h"

#include "Sources/pal/Random.h"
#include "Sources/text/ByteReader.h"

#include <ares.h>

#include <algorithm>

namespace {

constexpr uint16_t kTypeA = 1;
constexpr uint16_t kTypeSrv = 33;
constexpr size_t kIdAndFlagsSize = 4;
constexpr size_t kTypeAndClassSize = 4;
constexpr size_t kClassAndTtlSize = 6;

struct ResourceRecord {
    std::string owner;
    uint16_t type = 0;
    size_t dataOffset = 0;
    std::span<const uint8_t> data;
};

// Names are compressed against the whole reply, so every reader here runs over all of it.
class ReplyReader : public ByteReader {
public:
    explicit ReplyReader(std::span<const uint8_t> reply) : ByteReader(reply), m_reply(reply) {}

    bool ReadName(std::string& name)
    {
        char* pName = nullptr;
        long encodedLength = 0;
        if (IsAtEnd() || ares_expand_name(m_reply.data() + GetPosition(), m_reply.data(),
                                          static_cast<int>(m_reply.size()), &pName, &encodedLength) != ARES_SUCCESS)
            return false;
        name = pName;
        ares_free_string(pName);
        Skip(encodedLength);
        return IsOk();
    }

    bool SkipQuestion()
    {
        std::string name;
        return ReadName(name) && !ReadBytes(kTypeAndClassSize).empty();
    }

    bool ReadRecord(ResourceRecord& record)
    {
        if (!ReadName(record.owner))
            return false;
        record.type = ReadUInt16();
        Skip(kClassAndTtlSize);
        const uint16_t length = ReadUInt16();
        record.dataOffset = GetPosition();
        record.data = ReadBytes(length);
        return IsOk();
    }

private:
    std::span<const uint8_t> m_reply;
};

bool ParseSrvRecord(std::span<const uint8_t> reply, const ResourceRecord& record, DnsSrvRecord& srv)
{
    if (record.type != kTypeSrv)
        return false;
    ReplyReader reader(reply);
    reader.Skip(record.dataOffset);
    srv.priority = reader.ReadUInt16();
    srv.weight = reader.ReadUInt16();
    srv.port = reader.ReadUInt16();
    return reader.ReadName(srv.target) && reader.GetPosition() <= record.dataOffset + record.data.size();
}

bool ParseExtraRecord(const ResourceRecord& record, DnsSrvReply& parsed)
{
    if (record.type == kTypeSrv)
        ++parsed.straySrvRecords;
    if (record.type != kTypeA)
        return true;
    if (record.data.size() != sizeof(uint32_t))
        return false;
    parsed.extraAddresses[record.owner].push_back(PAL::HostToNetwork32(ByteReader(record.data).ReadUInt32()));
    return true;
}

using RecordIterator = std::vector<DnsSrvRecord>::iterator;

// One of the leading records that share the lowest priority.
RecordIterator PickByWeight(RecordIterator first, RecordIterator last)
{
    uint32_t weightSum = 0;
    for (auto record = first; record != last && record->priority == first->priority; ++record)
        weightSum += record->weight;

    const uint32_t draw = PAL::RandomUInt32() % (weightSum + 1);
    auto picked = first;
    for (uint32_t runningSum = picked->weight; runningSum < draw; runningSum += picked->weight)
        ++picked;
    return picked;
}

} // namespace

std::optional<DnsSrvName> SplitSrvName(std::string_view name)
{
    size_t position = 0;
    for (int label = 0; label < 2; ++label) {
        const size_t dot = name.find('.', position);
        if (dot == std::string_view::npos || name[position] != '_' || dot < position + 2)
            return std::nullopt;
        position = dot + 1;
    }
    if (position == name.size())
        return std::nullopt;
    return DnsSrvName{std::string(name.substr(0, position - 1)), std::string(name.substr(position))};
}

DnsSrvReply ParseSrvReply(std::span<const uint8_t> reply, std::string_view prefix)
{
    ReplyReader reader(reply);
    reader.Skip(kIdAndFlagsSize);
    const int questions = reader.ReadUInt16();
    const int answers = reader.ReadUInt16();
    const int authorities = reader.ReadUInt16();
    const int additionals = reader.ReadUInt16();

    DnsSrvReply parsed;
    for (int i = 0; i < questions; ++i) {
        if (!reader.SkipQuestion())
            return parsed;
    }
    ResourceRecord record;
    for (int i = 0; i < answers; ++i) {
        DnsSrvRecord srv;
        if (!reader.ReadRecord(record) || !ParseSrvRecord(reply, record, srv))
            return parsed;
        if (record.owner.starts_with(prefix))
            parsed.records.push_back(std::move(srv));
    }
    for (int i = 0; i < authorities + additionals; ++i) {
        if (!reader.ReadRecord(record) || !ParseExtraRecord(record, parsed))
            break;
    }
    return parsed;
}

void OrderSrvRecords(std::vector<DnsSrvRecord>& records)
{
    std::sort(records.begin(), records.end());
    for (auto next = records.begin(); next != records.end(); ++next) {
        const auto picked = PickByWeight(next, records.end());
        std::rotate(next, picked, picked + 1);
    }
}
