#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>

#include "update/manifest/manifest.h"
#include "update/manifest/manifest_document.h"
#include "update/text/text.h"

namespace {

using Kind = ManifestError::Kind;

enum : std::uint8_t { kSpace = 1, kNameStart = 2, kNameChar = 4 };

// Whitespace is every byte up to 32. Bytes from 128 up count as letters: the names of a Chinese manifest are
// double-byte characters of the ANSI code page, which the system's classification takes as letters, and a
// fixed table keeps the parse the same whatever the locale.
constexpr std::array<std::uint8_t, 256> MakeClasses() {
    std::array<std::uint8_t, 256> classes{};
    for (int c = 0; c <= 32; ++c)
        classes[c] = kSpace;
    for (int c = 'A'; c <= 'Z'; ++c)
        classes[c] = kNameStart | kNameChar;
    for (int c = 'a'; c <= 'z'; ++c)
        classes[c] = kNameStart | kNameChar;
    for (int c = 128; c < 256; ++c)
        classes[c] = kNameStart | kNameChar;
    classes['_'] = kNameStart | kNameChar;
    for (int c = '0'; c <= '9'; ++c)
        classes[c] = kNameChar;
    classes['-'] = classes['.'] = classes[':'] = kNameChar;
    return classes;
}
constexpr auto kClasses = MakeClasses();

bool Is(char c, std::uint8_t charClass) {
    return kClasses[static_cast<unsigned char>(c)] & charClass;
}

bool IsBlank(std::string_view run) {
    return std::all_of(run.begin(), run.end(), [](char c) { return Is(c, kSpace); });
}

// The Char production of XML 1.0: what a character reference may stand for.
bool IsXmlChar(std::uint32_t code) {
    return code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
           (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
}

int DigitValue(char c, bool hex) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (hex && c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (hex && c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads the whole text in one pass. Open elements are kept on an explicit stack, so nesting depth costs
// memory in proportion to the input and never call depth.
class Parser {
public:
    explicit Parser(ManifestDocument& doc) : doc_(doc), text_(doc.text) {}

    void Run() {
        doc_.nodes.push_back(ManifestNode{ManifestNodeKind::Document});
        while (pos_ < text_.size()) {
            if (text_[pos_] != '<')
                ReadText();
            else if (Ahead("</")) {
                // At the document level this ends the parse quietly; what follows is never read.
                if (open_.empty())
                    return;
                ReadEndTag();
            } else if (Ahead("<?"))
                ReadProcessingInstruction();
            else if (Ahead("<!--"))
                ReadDelimited("<!--", "-->", ManifestNodeKind::Comment);
            else if (Ahead("<![CDATA["))
                ReadDelimited("<![CDATA[", "]]>", ManifestNodeKind::CData);
            else if (Ahead("<!DOCTYPE"))
                ReadDelimited("<!DOCTYPE", ">", std::nullopt);
            else if (Ahead("<!"))
                Fail(Kind::BadMarkup, "\"<!\" begins no comment, CDATA section or DOCTYPE", pos_);
            else
                ReadElement();
        }
        if (!open_.empty())
            Fail(Kind::UnexpectedEnd, "text ends inside <" + std::string(doc_.nodes[open_.back()].name) + ">", pos_);
    }

private:
    ManifestDocument& doc_;
    const std::string_view text_;
    std::size_t pos_ = 0;
    std::vector<std::size_t> open_; // open elements, innermost last
    std::string reference_;         // what one reference stands for, before it is written in place

    [[noreturn]] static void Fail(Kind kind, const std::string& what, std::size_t offset) {
        throw ManifestError(kind, what, offset);
    }

    // Fails at the current position; as a cut-off text when nothing, or only a beginning of `expected`, is left.
    [[noreturn]] void FailHere(Kind kind, const std::string& what, std::string_view expected = {}) const {
        const std::string_view rest = text_.substr(pos_);
        if (rest.empty() || (rest.size() < expected.size() && expected.starts_with(rest)))
            Fail(Kind::UnexpectedEnd, "text ends early: " + what, pos_);
        Fail(kind, what, pos_);
    }

    bool Ahead(std::string_view token) const { return text_.substr(pos_).starts_with(token); }

    // Advances past the bytes that `keepGoing` accepts. Scanning with a local index keeps the hot loops in
    // registers.
    template <typename Predicate> void SkipWhile(Predicate keepGoing) {
        std::size_t i = pos_;
        while (i < text_.size() && keepGoing(text_[i]))
            ++i;
        pos_ = i;
    }

    void SkipSpace() {
        SkipWhile([](char c) { return Is(c, kSpace); });
    }

    std::size_t AddNode(ManifestNodeKind kind, std::string_view name, std::string_view content = {}) {
        const std::size_t index = doc_.nodes.size();
        doc_.nodes.push_back(ManifestNode{kind, name, content});
        doc_.nodes[open_.empty() ? 0 : open_.back()].children.push_back(index);
        return index;
    }

    std::string_view ReadName(const char* what) {
        if (pos_ >= text_.size() || !Is(text_[pos_], kNameStart))
            FailHere(Kind::BadName, std::string("expected ") + what);
        const std::size_t start = pos_;
        SkipWhile([](char c) { return Is(c, kNameChar); });
        return text_.substr(start, pos_ - start);
    }

    void ReadText() {
        const std::size_t end = std::min(text_.find('<', pos_), text_.size());
        const std::string_view run = Replaced(pos_, end);
        pos_ = end;
        if (!IsBlank(run))
            AddNode(ManifestNodeKind::Text, {}, run);
    }

    // Comment, CDATA section (content unaltered) or DOCTYPE (no node).
    void ReadDelimited(std::string_view open, std::string_view close, std::optional<ManifestNodeKind> kind) {
        const std::size_t start = pos_;
        pos_ += open.size();
        const std::size_t end = text_.find(close, pos_);
        if (end == std::string_view::npos)
            Fail(Kind::UnexpectedEnd, std::string(open) + " without " + std::string(close), start);
        if (kind)
            AddNode(*kind, {}, text_.substr(pos_, end - pos_));
        pos_ = end + close.size();
    }

    void ReadProcessingInstruction() {
        const std::size_t start = pos_;
        pos_ += 2;
        const std::string_view target = ReadName("a processing-instruction target");
        if (target == "xml") {
            ReadAttributes(AddNode(ManifestNodeKind::ProcessingInstruction, target));
            if (!Ahead("?>"))
                FailHere(Kind::BadDeclaration, "XML declaration does not end in \"?>\"", "?>");
            pos_ += 2;
            return;
        }
        const std::size_t end = text_.find("?>", pos_);
        if (end == std::string_view::npos)
            Fail(Kind::UnexpectedEnd, "processing instruction without \"?>\"", start);
        SkipSpace();
        AddNode(ManifestNodeKind::ProcessingInstruction, target, text_.substr(pos_, end - pos_));
        pos_ = end + 2;
    }

    void ReadElement() {
        ++pos_;
        const std::string_view name = ReadName("an element name");
        if (pos_ >= text_.size() || !(Is(text_[pos_], kSpace) || text_[pos_] == '/' || text_[pos_] == '>'))
            FailHere(Kind::BadName, "element name <" + std::string(name) + "> runs into a byte names may not hold");
        const std::size_t element = AddNode(ManifestNodeKind::Element, name);
        ReadAttributes(element);
        if (Ahead("/>")) {
            pos_ += 2;
            return;
        }
        if (!Ahead(">"))
            FailHere(Kind::BadElement, "start tag <" + std::string(name) + "> does not end in \">\" or \"/>\"", "/>");
        ++pos_;
        open_.push_back(element);
    }

    void ReadEndTag() {
        pos_ += 2;
        const std::string_view name = doc_.nodes[open_.back()].name;
        if (!Ahead(name))
            FailHere(Kind::BadEndTag, "end tag does not close <" + std::string(name) + ">", name);
        pos_ += name.size();
        SkipSpace();
        if (!Ahead(">"))
            FailHere(Kind::BadEndTag, "end tag does not close <" + std::string(name) + ">");
        ++pos_;
        open_.pop_back();
    }

    // Attributes of an element or the XML declaration. No whitespace is needed between them, and a name
    // written twice keeps both: lookups take the last, which keeps a long attribute list linear to read.
    void ReadAttributes(std::size_t node) {
        doc_.nodes[node].firstAttribute = doc_.attributes.size();
        SkipSpace();
        while (pos_ < text_.size() && Is(text_[pos_], kNameStart)) {
            const std::string_view name = ReadName("an attribute name");
            SkipSpace();
            if (!Ahead("="))
                FailHere(Kind::BadAttribute, "expected \"=\" after attribute " + std::string(name));
            ++pos_;
            SkipSpace();
            if (!Ahead("\"") && !Ahead("'"))
                FailHere(Kind::BadAttribute, "expected a quoted value for attribute " + std::string(name));
            const char quote = text_[pos_++];
            const std::size_t start = pos_;
            // Two vectorised searches beat a byte loop; the first may run past a "<", but only when that "<"
            // fails the parse.
            const std::size_t close = std::min(text_.find(quote, pos_), text_.size());
            pos_ += std::min(text_.substr(pos_, close - pos_).find('<'), close - pos_);
            if (pos_ >= text_.size())
                FailHere(Kind::BadAttribute, "value of attribute " + std::string(name) + " is not closed");
            if (text_[pos_] == '<')
                FailHere(Kind::BadAttribute, "\"<\" inside the value of attribute " + std::string(name));
            const std::string_view value = Replaced(start, pos_);
            ++pos_;
            doc_.attributes.push_back({name, value});
            ++doc_.nodes[node].attributeCount;
            SkipSpace();
        }
    }

    // The bytes from `begin` to `end` with references replaced, in the document's own copy of the text: what a
    // reference stands for is never longer than the reference, so writing never overtakes reading, and the
    // bytes after `end`, still to be parsed, stay as they were.
    std::string_view Replaced(std::size_t begin, std::size_t end) {
        // Searching only up to `end` keeps many runs after one far "&" linear.
        auto nextAmpersand = [&](std::size_t from) {
            return std::min(text_.substr(from, end - from).find('&'), end - from) + from;
        };
        std::size_t amp = nextAmpersand(begin);
        if (amp == end)
            return text_.substr(begin, end - begin);
        char* const buffer = doc_.text.data();
        const std::size_t start = begin;
        std::size_t written = begin;
        while (amp < end) {
            std::memmove(buffer + written, buffer + begin, amp - begin);
            written += amp - begin;
            reference_.clear();
            begin = AppendReference(reference_, amp, end);
            // No ANSI code page or locale codeset spends more than four bytes on a character, and a reference
            // to a character from 128 up takes at least six ("&#128;").
            if (reference_.size() > begin - amp)
                Fail(Kind::BadReference, "reference stands for more bytes than it takes", amp);
            std::memcpy(buffer + written, reference_.data(), reference_.size());
            written += reference_.size();
            amp = nextAmpersand(begin);
        }
        std::memmove(buffer + written, buffer + begin, end - begin);
        written += end - begin;
        return text_.substr(start, written - start);
    }

    // Appends what the reference at `at` stands for; returns the offset after its ";".
    std::size_t AppendReference(std::string& out, std::size_t at, std::size_t end) {
        std::size_t i = at + 1;
        if (i < end && text_[i] == '#') {
            ++i;
            const bool hex = i < end && text_[i] == 'x';
            if (hex)
                ++i;
            const std::size_t digits = i;
            std::uint32_t code = 0;
            for (int digit; i < end && (digit = DigitValue(text_[i], hex)) >= 0; ++i)
                code = std::min<std::uint32_t>(code * (hex ? 16 : 10) + digit, 0x110000); // saturates: invalid
            if (i == digits)
                Fail(Kind::BadReference, "character reference without digits", at);
            if (i >= end || text_[i] != ';')
                Fail(Kind::BadReference, "reference without \";\"", at);
            AppendCharacter(out, code, at);
            return i + 1;
        }
        const std::size_t nameStart = i;
        while (i < end && Is(text_[i], kNameChar))
            ++i;
        if (i >= end || text_[i] != ';')
            Fail(Kind::BadReference, "reference without \";\"", at);
        static constexpr std::pair<std::string_view, char> kEntities[] = {
            {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
        const std::string_view name = text_.substr(nameStart, i - nameStart);
        const auto entity = std::find_if(std::begin(kEntities), std::end(kEntities),
                                         [&](const auto& known) { return known.first == name; });
        if (entity == std::end(kEntities))
            Fail(Kind::BadReference, "unknown entity &" + std::string(name) + ";", at);
        out.push_back(entity->second);
        return i + 1;
    }

    // A code from 128 up goes through the same conversion to the ANSI code page as the answer text did.
    static void AppendCharacter(std::string& out, std::uint32_t code, std::size_t at) {
        if (!IsXmlChar(code))
            Fail(Kind::BadReference, "character reference to a code that is no XML character", at);
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
            return;
        }
        std::u16string units;
        if (code < 0x10000) {
            units.push_back(static_cast<char16_t>(code));
        } else {
            units.push_back(static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
        }
        const auto ansi = Utf16ToAnsiExact(units);
        if (!ansi)
            Fail(Kind::BadReference, "character reference to a character the ANSI code page lacks", at);
        out.append(*ansi);
    }
};

} // namespace

std::shared_ptr<const ManifestDocument> ParseManifest(std::string_view ansiText) {
    auto doc = std::make_shared<ManifestDocument>();
    doc->text.assign(ansiText);
    Parser(*doc).Run();
    return doc;
}
