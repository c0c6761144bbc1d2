/*
 * Decodes one JSON library record into a LocalLibraryItem with simdjson's DOM parser, returning
 * false on any record it does not take. decode gathers the top-level keys with collect, then hands
 * each field to a small reader that checks its exact shape (strings, signed integers, file URLs,
 * one-case objects) and converts it. Several readers let equal texts share one QString: interned
 * keeps each kind's last value and a pool, sharedText reuses a text read earlier in the same
 * record, and pathTail takes a suffix of a cached file's path. The parser, word cache, text pools
 * and URL buffer are thread_local, so each thread keeps its own and none is locked.
 */
#include "LibraryRecordDecoder_p.h"

#include <PellwickCore/Support/SharedText.h>

#include <QDir>
#include <QSet>

// The parser library reports failures as codes, never by throwing.
#define SIMDJSON_EXCEPTIONS 0 // NOLINT(readability-identifier-naming): the library's switch
#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <simdjson.h>

namespace Pellwick::LibraryRecordDecoder {

namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;
using simdjson::dom::object;

/// Collects the fields named in `keys` of `source`; false when one of them occurs twice or the
/// value is not an object.
template<size_t N>
bool collect(element source,
             const std::array<std::string_view, N> &keys,
             std::array<std::optional<element>, N> &fields)
{
    // Keys not listed in `keys` are skipped without error. `fields` must arrive all empty for the
    // duplicate check to hold.
    object fieldsObject;
    if (source.get_object().get(fieldsObject) != simdjson::SUCCESS)
        return false;
    // Keys come in the order of `keys` when written by this store: each search starts after the
    // key found last.
    size_t expected = 0;
    for (const auto field : fieldsObject) {
        for (size_t n = 0; n < N; ++n) {
            // The search wraps round. With N = 3 and expected = 2, n = 1 gives i = 0, so keys out
            // of order are still found, in up to N comparisons.
            const size_t i = expected + n < N ? expected + n : expected + n - N;
            if (field.key == keys[i]) {
                // A second occurrence of a wanted key fails the whole value rather than letting
                // either copy win.
                if (fields[i])
                    return false;
                fields[i] = field.value;
                expected = i + 1;
                break;
            }
        }
    }
    return true;
}

// False when the key was absent or its value is not a JSON string; `out` is then left unchanged.
bool text(const std::optional<element> &value, QString &out)
{
    std::string_view view;
    if (!value || value->get_string().get(view) != simdjson::SUCCESS)
        return false;
    out = QString::fromUtf8(view.data(), static_cast<qsizetype>(view.size()));
    return true;
}

/// What `fromRaw` makes of a short ASCII word; nothing for another value. The words a thread has
/// read are remembered with their values, so a word read again is looked up without converting.
template<typename Value>
std::optional<Value> word(const std::optional<element> &value,
                          std::optional<Value> (*fromRaw)(const QString &))
{
    // Holds at most 32 byte strings with their converted values, per thread. Only words `fromRaw`
    // accepted are added, so rejected words are converted again each time.
    thread_local std::vector<std::pair<std::string, Value>> known;
    std::string_view view;
    std::array<QChar, 32> units;
    // Words longer than 32 bytes are refused outright, since `units` holds 32 characters.
    if (!value || value->get_string().get(view) != simdjson::SUCCESS || view.size() > units.size())
        return std::nullopt;
    for (const auto &[bytes, result] : known) {
        if (view == bytes)
            return result;
    }
    // Any byte at or above 0x80 refuses the word. The others are widened one byte to one QChar,
    // which is exact for ASCII.
    for (size_t i = 0; i < view.size(); ++i) {
        if (static_cast<unsigned char>(view[i]) >= 0x80)
            return std::nullopt;
        units[i] = QLatin1Char(view[i]);
    }
    const std::optional<Value> result
        = fromRaw(QString::fromRawData(units.data(), static_cast<qsizetype>(view.size())));
    if (result && known.size() < 32)
        known.emplace_back(view, *result);
    return result;
}

// The value of one hexadecimal digit in either case, or -1 for any other character.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Null when there is no text, which makes ReadText share nothing so that sharedText reads its own.
const QString *optionalPointer(const std::optional<QString> &text)
{
    return text ? &*text : nullptr;
}

/// A record's id: the canonical 36-character text of a UUID, in either case.
bool uuid(const std::optional<element> &value, QUuid &out)
{
    std::string_view view;
    if (!value || value->get_string().get(view) != simdjson::SUCCESS || view.size() != 36)
        return false;
    // Requires the 8-4-4-4-12 layout: hyphens exactly at offsets 8, 13, 18 and 23 and hex digits
    // elsewhere, so fromString only ever sees this form.
    for (size_t i = 0; i < view.size(); ++i) {
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? view[i] != '-' : hexDigit(view[i]) < 0)
            return false;
    }
    out = QUuid::fromString(QLatin1StringView(view.data(), static_cast<qsizetype>(view.size())));
    return true;
}

bool optionalText(const std::optional<element> &value, std::optional<QString> &out)
{
    // A missing key and a JSON null both read as no text; any other value that is not a string
    // fails.
    if (!value || value->is_null()) {
        out.reset();
        return true;
    }
    QString result;
    if (!text(value, result))
        return false;
    out = std::move(result);
    return true;
}

bool optionalInteger(const std::optional<element> &value, std::optional<qint64> &out)
{
    if (!value || value->is_null()) {
        out.reset();
        return true;
    }
    // Only values simdjson typed as signed 64-bit integers pass. 3.0 (a double) fails, and so does
    // a number above the signed range.
    if (value->type() != element_type::INT64)
        return false;
    int64_t number = 0;
    if (value->get_int64().get(number) != simdjson::SUCCESS)
        return false;
    out = number;
    return true;
}

// Every double that parses to zero fails, "0.0" as much as "1e-400"; only the integer 0 yields
// zero.
bool number(const std::optional<element> &value, double &out)
{
    if (!value)
        return false;
    if (value->type() == element_type::INT64) {
        int64_t integer = 0;
        if (value->get_int64().get(integer) != simdjson::SUCCESS)
            return false;
        out = static_cast<double>(integer);
        return true;
    }
    // A fraction that reads as zero may be one too small for a double ("1e-400"), which the
    // reference reader refuses: it decides.
    return value->type() == element_type::DOUBLE
           && value->get_double().get(out) == simdjson::SUCCESS && out != 0;
}

/// The bytes a file URL's path may hold as they are.
constexpr std::array<bool, 256> pathBytes = [] {
    // Letters, digits and the listed punctuation. '%' is left out, so each plain run stops at an
    // escape.
    std::array<bool, 256> table{};
    for (char c = 'a'; c <= 'z'; ++c)
        table[static_cast<unsigned char>(c)] = true;
    for (char c = 'A'; c <= 'Z'; ++c)
        table[static_cast<unsigned char>(c)] = true;
    for (char c = '0'; c <= '9'; ++c)
        table[static_cast<unsigned char>(c)] = true;
    for (const char c : std::string_view("-._~!$&'()*+,;=:@/"))
        table[static_cast<unsigned char>(c)] = true;
    return table;
}();

/// True for "/" and for an absolute path without an empty, "." or ".." component.
bool isCleanAbsolutePath(std::string_view path)
{
    if (path == "/")
        return true;
    // Components are cut at each '/' from offset 1, and fileURL's prefix makes the path start with
    // '/'. "/a//b" fails on its empty component, and "/a/" fails on its empty last one.
    for (size_t start = 1;;) {
        const size_t slash = path.find('/', start);
        const std::string_view component
            = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
        if (component.empty() || component == "." || component == "..")
            return false;
        if (slash == std::string_view::npos)
            return true;
        start = slash + 1;
    }
}

/// A "file:///" URL whose decoded path is absolute, clean and valid UTF-8 without NUL.
bool fileURL(const std::optional<element> &value, QString &out)
{
    std::string_view view;
    if (!value || value->get_string().get(view) != simdjson::SUCCESS)
        return false;
    if (!view.starts_with("file:///"))
        return false;
    const std::string_view encoded = view.substr(std::string_view("file://").size());
    const auto plainRun = [&](size_t from) {
        while (from < encoded.size() && pathBytes[static_cast<unsigned char>(encoded[from])])
            ++from;
        return from;
    };
    // `i` is the end of the leading run of bytes that need no decoding.
    size_t i = plainRun(0);
    if (i == encoded.size()) {
        // Nothing escaped: the path is the URL's ASCII as it stands.
        if (!isCleanAbsolutePath(encoded))
            return false;
        out = QString::fromLatin1(encoded.data(), static_cast<qsizetype>(encoded.size()));
        return true;
    }
    // Decoded into a buffer each thread keeps.
    thread_local std::string path;
    // The buffer is reused across calls on a thread; assign clears what the previous URL left.
    path.assign(encoded.substr(0, i));
    bool ascii = true;
    while (i < encoded.size()) {
        // Here `encoded[i]` is outside pathBytes, so it must be '%' with two characters after it.
        // "%4" at the end fails.
        if (encoded[i] != '%' || i + 2 >= encoded.size())
            return false;
        const int high = hexDigit(encoded[i + 1]);
        const int low = hexDigit(encoded[i + 2]);
        // "%00" is refused, so the decoded path holds no NUL byte.
        if (high < 0 || low < 0 || (high == 0 && low == 0))
            return false;
        path.push_back(static_cast<char>(high * 16 + low));
        // A decoded byte is below 0x80 exactly when its high digit is below 8. "%2F" keeps the
        // path ASCII; "%C3" does not.
        ascii = ascii && high < 8;
        const size_t run = i + 3;
        i = plainRun(run);
        path.append(encoded.substr(run, i - run));
    }
    // The check runs after decoding, so an escaped "%2E%2E" component counts as ".." and fails.
    if (!isCleanAbsolutePath(path))
        return false;
    // All-ASCII bytes read the same as Latin-1 and as UTF-8, so the cheaper conversion is used.
    if (ascii) {
        out = QString::fromLatin1(path.data(), static_cast<qsizetype>(path.size()));
        return true;
    }
    // fromUtf8 turns invalid UTF-8 into U+FFFD, so the scan below refuses malformed byte sequences
    // as well as a literal U+FFFD.
    out = QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size()));
    // The reference reader's URL decoding turns noncharacters into replacement characters.
    for (qsizetype k = 0; k < out.size(); ++k) {
        const QChar c = out.at(k);
        char32_t code = c.unicode();
        // A valid surrogate pair is combined first, so noncharacters beyond the Basic Multilingual
        // Plane, such as U+1FFFE, are caught too.
        if (c.isHighSurrogate() && k + 1 < out.size() && out.at(k + 1).isLowSurrogate())
            code = QChar::surrogateToUcs4(c, out.at(++k));
        if (code == QChar::ReplacementCharacter || QChar::isNonCharacter(code))
            return false;
    }
    return true;
}

bool optionalFileURL(const std::optional<element> &value, std::optional<QString> &out)
{
    if (!value || value->is_null()) {
        out.reset();
        return true;
    }
    QString path;
    if (!fileURL(value, path))
        return false;
    out = std::move(path);
    return true;
}

/// A {"<case>": {...}} value of which exactly one of `cases` is present; its index and payload.
template<size_t N>
bool caseOf(const std::optional<element> &value,
            const std::array<std::string_view, N> &cases,
            size_t &index,
            element &payload)
{
    if (!value)
        return false;
    // collect also refuses a repeated case key; keys other than the cases are ignored.
    std::array<std::optional<element>, N> found;
    if (!collect(*value, cases, found))
        return false;
    int count = 0;
    for (size_t i = 0; i < N; ++i) {
        if (found[i]) {
            ++count;
            index = i;
        }
    }
    // Exactly one case must be present, and its payload must be an object.
    // {"known":{},"unknown":{}} fails, and so does {"known":1}.
    if (count != 1 || found[index]->type() != element_type::OBJECT)
        return false;
    payload = *found[index];
    return true;
}

/// A known-or-unknown wrapper: false on a malformed one; `known` is the payload, if any.
bool wrapper(const std::optional<element> &value, std::optional<element> &known)
{
    size_t index = 0;
    element payload;
    if (!caseOf<2>(value, {"known", "unknown"}, index, payload))
        return false;
    // The "unknown" payload's contents are not examined; it only needs to be an object.
    if (index == 1) {
        known.reset();
        return true;
    }
    std::array<std::optional<element>, 1> fields;
    // "known" must carry its value under "_0". A null there is malformed, not unknown.
    if (!collect<1>(payload, {"_0"}, fields) || !fields[0] || fields[0]->is_null())
        return false;
    known = fields[0];
    return true;
}

/// Lets the many records naming one card, camera or reason share one text. Neighbouring records
/// mostly name the same one, so each kind of text first meets the JSON text it read last.
enum class Interned {
    SourceName,
    AttentionReason,
    CameraModel,
    SourceRoot,
    VolumeID,
    // Sizes the per-kind array of last texts in `interned`.
    Count
};

/// The text of `value` as `read` makes it (`text` or `fileURL`), shared with an equal one met
/// before.
bool interned(const std::optional<element> &value,
              QString &out,
              Interned kind,
              bool (*read)(const std::optional<element> &, QString &))
{
    struct Recent
    {
        bool known = false;
        std::string bytes;
        QString text;
    };

    // Per thread: the last JSON bytes and text of each kind, and one pool of up to 4096 distinct
    // texts shared by all kinds.
    thread_local std::array<Recent, static_cast<size_t>(Interned::Count)> recent;
    thread_local QSet<QString> pool;
    std::string_view view;
    if (!value || value->get_string().get(view) != simdjson::SUCCESS)
        return false;
    Recent &last = recent[static_cast<size_t>(kind)];
    // A repeat of the previous value of the same kind skips `read` and the pool. `last` is set
    // only after `read` succeeded, and each kind is read with one reader in this file, so a hit is
    // already valid.
    if (last.known && view == last.bytes) {
        out = last.text;
        return true;
    }
    if (!read(value, out))
        return false;
    // An equal text already in the pool is used instead. Once the pool is full, a new text is
    // returned unshared.
    if (const auto found = pool.constFind(out); found != pool.constEnd())
        out = *found;
    else if (pool.size() < 4096)
        pool.insert(out);
    last = {true, std::string(view), out};
    return true;
}

bool optionalInterned(const std::optional<element> &value,
                      std::optional<QString> &out,
                      Interned kind)
{
    if (!value || value->is_null()) {
        out.reset();
        return true;
    }
    QString result;
    if (!interned(value, result, kind, &text))
        return false;
    out = std::move(result);
    return true;
}

/// A text of the record read before, for an equal one read later to share.
struct ReadText
{
    // Refers to the earlier field's JSON value, so equality is tested on its bytes; `text` is null
    // when that field gave none.
    const std::optional<element> &value;
    const QString *text = nullptr;
};

/// The text of `value`, sharing `same`'s storage when its JSON text is the same.
bool sharedText(const std::optional<element> &value, QString &out, const ReadText &same)
{
    std::string_view view;
    std::string_view sameView;
    // Shares only when the earlier text exists and both values are strings with identical bytes;
    // otherwise the value is read on its own.
    if (same.text && value && same.value && value->get_string().get(view) == simdjson::SUCCESS
        && same.value->get_string().get(sameView) == simdjson::SUCCESS && view == sameView) {
        out = *same.text;
        return true;
    }
    return text(value, out);
}

bool optionalSharedText(const std::optional<element> &value,
                        std::optional<QString> &out,
                        const ReadText &same)
{
    if (!value || value->is_null()) {
        out.reset();
        return true;
    }
    QString result;
    if (!sharedText(value, result, same))
        return false;
    out = std::move(result);
    return true;
}

/// Whether `path` ends with `view`, ASCII text as the JSON holds it.
bool endsWithAscii(const QString &path, std::string_view view)
{
    const auto length = static_cast<qsizetype>(view.size());
    // An empty value never matches, so it falls back to `text`. A value longer than the path
    // cannot be its suffix.
    if (length == 0 || length > path.size())
        return false;
    const QChar *tail = path.constData() + (path.size() - length);
    for (qsizetype i = 0; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(view[static_cast<size_t>(i)]);
        // Each JSON byte must be ASCII and equal the UTF-16 unit at the same place in the tail.
        if (byte >= 0x80 || tail[i].unicode() != byte)
            return false;
    }
    return true;
}

/// The text of `value`, sharing the storage of the first of `paths` that ends with it: a record's
/// file name and relative paths mostly end its cached file's path.
bool pathTail(const std::optional<element> &value,
              QString &out,
              std::initializer_list<const std::optional<QString> *> paths)
{
    std::string_view view;
    if (!value || value->get_string().get(view) != simdjson::SUCCESS)
        return false;
    for (const std::optional<QString> *path : paths) {
        if (*path && endsWithAscii(**path, view)) {
            // The match needs no '/' boundary. With an original path of "/c/DCIM/IMG_1.CR3", both
            // "IMG_1.CR3" and "1.CR3" take the last characters of that path.
            out = sharedTail(**path,
                             QStringView(**path).right(static_cast<qsizetype>(view.size())));
            return true;
        }
    }
    // When no listed path ends with the value, it is read as its own text.
    return text(value, out);
}

bool optionalPathTail(const std::optional<element> &value,
                      std::optional<QString> &out,
                      std::initializer_list<const std::optional<QString> *> paths)
{
    if (!value || value->is_null()) {
        out.reset();
        return true;
    }
    QString result;
    if (!pathTail(value, result, paths))
        return false;
    out = std::move(result);
    return true;
}

bool metadata(const std::optional<element> &value, PhotoMetadata &out)
{
    std::array<std::optional<element>, 3> fields;
    // All three wrappers must be present. `known` is reset or set by every wrapper call, so no
    // value carries over between them.
    if (!value || !collect<3>(*value, {"cameraModel", "captureLocation", "captureTime"}, fields))
        return false;
    std::optional<element> known;
    if (!wrapper(fields[2], known))
        return false;
    // A field whose wrapper says unknown keeps whatever `out` held.
    if (known) {
        double seconds = 0;
        if (!number(known, seconds))
            return false;
        out.captureTime = CaptureTimeMetadata::known(Date{seconds});
    }
    if (!wrapper(fields[1], known))
        return false;
    if (known) {
        std::array<std::optional<element>, 2> coordinates;
        CaptureLocation location;
        // Both latitude and longitude are required inside the known payload.
        if (!collect<2>(*known, {"latitude", "longitude"}, coordinates)
            || !number(coordinates[0], location.latitude)
            || !number(coordinates[1], location.longitude)) {
            return false;
        }
        out.captureLocation = CaptureLocationMetadata::known(location);
    }
    if (!wrapper(fields[0], known))
        return false;
    if (known) {
        QString model;
        if (!interned(known, model, Interned::CameraModel, &text))
            return false;
        out.cameraModel = CameraModelMetadata::known(std::move(model));
    }
    return true;
}

/// The evidence of a record; its texts equal to the record's content hash, source path or sidecar
/// hash share their storage, and so does a sidecar path that ends `sidecarURL`.
bool evidence(const std::optional<element> &value,
              SharedOptional<SourceMediaEvidence> &out,
              const ReadText &contentHash,
              const ReadText &sourceRelativePath,
              const ReadText &sidecarContentHash,
              const std::optional<QString> &sidecarURL)
{
    if (!value || value->is_null()) {
        out.reset();
        return true;
    }
    std::array<std::optional<element>, 7> fields;
    // collect lets any of the seven keys be missing; each reader below decides whether its key may
    // be.
    if (!collect<7>(*value,
                    {"rawContentHash",
                     "rawRelativePath",
                     "safety",
                     "sidecarContentHash",
                     "sidecarRelativePath",
                     "sourceIdentity",
                     "sourceRootURL"},
                    fields)) {
        return false;
    }
    SourceMediaEvidence result;
    // The source root is a file URL, interned like card names. The raw path and hash reuse the
    // record's sourceRelativePath and contentHash when their JSON is the same, and the sidecar
    // path may be a tail of ingestCacheSidecarURL.
    if (!interned(fields[6], result.sourceRootURL, Interned::SourceRoot, &fileURL)
        || !sharedText(fields[1], result.rawRelativePath, sourceRelativePath)
        || !sharedText(fields[0], result.rawContentHash, contentHash)
        || !optionalPathTail(fields[4], result.sidecarRelativePath, {&sidecarURL})
        || !optionalSharedText(fields[3], result.sidecarContentHash, sidecarContentHash)) {
        return false;
    }
    // Safety must be a word that sourceMediaSafetyFromRaw accepts. Unlike the optional texts, null
    // or absent fails.
    const std::optional<SourceMediaSafety> safety = word(fields[2], &sourceMediaSafetyFromRaw);
    if (!safety)
        return false;
    result.safety = *safety;

    size_t index = 0;
    element payload;
    // The source is identified either by a volume uuid or by a folder's canonical path and
    // manifest hash, never by both.
    if (!caseOf<2>(fields[5], {"volume", "folder"}, index, payload))
        return false;
    if (index == 0) {
        std::array<std::optional<element>, 1> uuid;
        QString text;
        // The function is qualified because the local QString named `text` hides it.
        if (!collect<1>(payload, {"uuid"}, uuid)
            || !interned(uuid[0], text, Interned::VolumeID, &LibraryRecordDecoder::text))
            return false;
        result.sourceIdentity = ImportSourceIdentity::volume(std::move(text));
    } else {
        std::array<std::optional<element>, 2> folder;
        QString canonicalPath;
        QString manifestHash;
        if (!collect<2>(payload, {"canonicalPath", "manifestHash"}, folder)
            || !text(folder[0], canonicalPath) || !text(folder[1], manifestHash)) {
            return false;
        }
        result.sourceIdentity
            = ImportSourceIdentity::folder(std::move(canonicalPath), std::move(manifestHash));
    }
    // `out` is assigned only once every field has passed, so a failure leaves it as it was.
    out = std::move(result);
    return true;
}

bool preview(const std::optional<element> &value, LocalPreviewState &out)
{
    size_t index = 0;
    element payload;
    if (!caseOf<2>(value, {"available", "failed"}, index, payload))
        return false;
    std::array<std::optional<element>, 1> field;
    QString text;
    // The key inside the payload depends on the case: "relativePath" for available, "reason" for
    // failed.
    if (!collect<1>(payload, {index == 0 ? "relativePath" : "reason"}, field)
        || !LibraryRecordDecoder::text(field[0], text)) {
        return false;
    }
    out = index == 0 ? LocalPreviewState::available(std::move(text))
                     : LocalPreviewState::failed(std::move(text));
    return true;
}

/// The keys of a record, in the order this store writes them.
enum Key : size_t {
    // Each enumerator indexes `keys` and `fields`, so the two lists must stay in the same order.
    ArchiveByteCount,
    ArchiveSidecarByteCount,
    ArchiveSidecarContentHash,
    ArchiveSidecarFilename,
    BackendLibraryItemID,
    CacheRelativePath,
    CanonicalFilename,
    ContentHash,
    Id,
    ImportDate,
    ImportStatus,
    IngestCacheOriginalURL,
    IngestCacheSidecarContentHash,
    IngestCacheSidecarURL,
    IngestSourceName,
    Metadata,
    OriginalFilename,
    Preview,
    RestoreAttentionReason,
    RestoreStatus,
    SourceMediaEvidenceKey,
    SourceRelativePath,
    KeyCount,
};

// Alphabetical, as records are written, so collect's search usually matches each key at its first
// comparison.
const std::array<std::string_view, KeyCount> keys = {"archiveByteCount",
                                                     "archiveSidecarByteCount",
                                                     "archiveSidecarContentHash",
                                                     "archiveSidecarFilename",
                                                     "backendLibraryItemID",
                                                     "cacheRelativePath",
                                                     "canonicalFilename",
                                                     "contentHash",
                                                     "id",
                                                     "importDate",
                                                     "importStatus",
                                                     "ingestCacheOriginalURL",
                                                     "ingestCacheSidecarContentHash",
                                                     "ingestCacheSidecarURL",
                                                     "ingestSourceName",
                                                     "metadata",
                                                     "originalFilename",
                                                     "preview",
                                                     "restoreAttentionReason",
                                                     "restoreStatus",
                                                     "sourceMediaEvidence",
                                                     "sourceRelativePath"};

} // namespace

// Bytes that must be readable past the end of every buffer given to decode, since the parser is
// told not to copy the data.
qsizetype padding()
{
    return static_cast<qsizetype>(simdjson::SIMDJSON_PADDING);
}

bool decode(const char *data, qsizetype size, LocalLibraryItem &item, bool backslashes)
{
    // Escaped code points are left to the reference reader, which decides how lone surrogates
    // read.
    if (backslashes
        && std::string_view(data, static_cast<size_t>(size)).find("\\u") != std::string_view::npos)
        return false;
    // One parser per thread, reused across records. The elements read below point into it, so they
    // are consumed before its next parse.
    thread_local simdjson::dom::parser parser;
    // Nesting as deep as the reference reader takes inside the file's array, and no deeper.
    constexpr size_t maximumDepth = 1022;
    // Allocates only while the depth differs, which is on a thread's first call; the capacity
    // given is at least this record's size.
    if (parser.max_depth() != maximumDepth
        && parser.allocate(std::max<size_t>(parser.capacity(), static_cast<size_t>(size)),
                           maximumDepth)
               != simdjson::SUCCESS)
        return false;
    element root;
    // The `false` argument parses the data in place instead of copying it into a padded buffer,
    // hence `padding`.
    if (parser.parse(data, static_cast<size_t>(size), false).get(root) != simdjson::SUCCESS)
        return false;
    std::array<std::optional<element>, KeyCount> fields;
    // Keys outside `keys` are ignored; a repeated record key refuses the record.
    if (!collect(root, keys, fields))
        return false;

    // Fields are written into `item` as they pass. On false, the fields assigned before the
    // failure keep their new values.
    if (!uuid(fields[Id], item.id))
        return false;
    const std::optional<LibraryItemImportStatus> importStatus
        = word(fields[ImportStatus], &libraryItemImportStatusFromRaw);
    if (!importStatus)
        return false;
    item.importStatus = *importStatus;
    // The cached files' paths first: the file names and relative paths that end them share them.
    const std::optional<QString> &original = item.ingestCacheOriginalURL;
    const std::optional<QString> &sidecar = item.ingestCacheSidecarURL;
    // Order matters. The URLs come first. cacheRelativePath comes before originalFilename and
    // sourceRelativePath, which may end it too. archiveSidecarContentHash comes before the ingest
    // sidecar hash that may share it. contentHash, sourceRelativePath and the ingest sidecar hash
    // come before the evidence that reuses them.
    if (!optionalFileURL(fields[IngestCacheOriginalURL], item.ingestCacheOriginalURL)
        || !optionalFileURL(fields[IngestCacheSidecarURL], item.ingestCacheSidecarURL)
        || !optionalPathTail(fields[CacheRelativePath], item.cacheRelativePath, {&original})
        || !pathTail(
            fields[OriginalFilename], item.originalFilename, {&original, &item.cacheRelativePath})
        || !text(fields[CanonicalFilename], item.canonicalFilename)
        || !text(fields[ContentHash], item.contentHash)
        || !number(fields[ImportDate], item.importDate.secondsSinceReferenceDate)
        || !optionalInteger(fields[ArchiveByteCount], item.archiveByteCount)
        || !optionalPathTail(
            fields[ArchiveSidecarFilename], item.archiveSidecarFilename, {&sidecar})
        || !optionalInteger(fields[ArchiveSidecarByteCount], item.archiveSidecarByteCount)
        || !optionalText(fields[ArchiveSidecarContentHash], item.archiveSidecarContentHash)
        || !optionalInteger(fields[BackendLibraryItemID], item.backendLibraryItemID)
        || !optionalInterned(
            fields[RestoreAttentionReason], item.restoreAttentionReason, Interned::AttentionReason)
        || !optionalSharedText(
            fields[IngestCacheSidecarContentHash],
            item.ingestCacheSidecarContentHash,
            {fields[ArchiveSidecarContentHash], optionalPointer(item.archiveSidecarContentHash)})
        || !optionalInterned(fields[IngestSourceName], item.ingestSourceName, Interned::SourceName)
        || !optionalPathTail(fields[SourceRelativePath],
                             item.sourceRelativePath,
                             {&original, &item.cacheRelativePath})
        || !evidence(fields[SourceMediaEvidenceKey],
                     item.sourceMediaEvidence,
                     {fields[ContentHash], &item.contentHash},
                     {fields[SourceRelativePath], optionalPointer(item.sourceRelativePath)},
                     {fields[IngestCacheSidecarContentHash],
                      optionalPointer(item.ingestCacheSidecarContentHash)},
                     sidecar)
        || !metadata(fields[Metadata], item.metadata) || !preview(fields[Preview], item.preview)) {
        return false;
    }
    // An absent or null value leaves `item.restoreStatus` as the caller passed it; any other value
    // must be a known status word.
    if (fields[RestoreStatus] && !fields[RestoreStatus]->is_null()) {
        item.restoreStatus = word(fields[RestoreStatus], &restoreRequestStatusFromRaw);
        if (!item.restoreStatus)
            return false;
    }
    return true;
}

} // namespace Pellwick::LibraryRecordDecoder
