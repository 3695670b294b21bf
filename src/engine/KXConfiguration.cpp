// Settings store on pugixml.
#include "KXConfiguration.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include "KXException.h"
#include "KXStream.h"

// Keeps typed settings as text in a pugixml tree and converts them on each access. A node wraps
// one element: its getters look up a child element by name and take the text of that element's
// first child, parsing it strictly for numbers, while its setters format a value and write it to
// the same place, creating what is missing. The configuration and its nodes share ownership of the
// document. Loading swaps in a new document, so nodes fetched earlier go on working on the old
// one, and what they write from then on is no longer part of what is saved.
bool TryParseConfigInteger(const char* text, int32_t& value) {
  const char* first = text;
  const char* last = text + std::strlen(text);
  // std::from_chars accepts a minus sign but no plus, so one leading plus is skipped by hand.
  if (first != last && *first == '+') ++first;
  if (first == last || *first == '+' || *first == ' ') return false;
  int32_t parsed = 0;
  const auto [end, error] = std::from_chars(first, last, parsed);
  // The whole text has to be used up: "12px" stops at the p and is refused, and 2147483648 is out
  // of range for int32. The caller's value is written only on success.
  if (error != std::errc() || end != last) return false;
  value = parsed;
  return true;
}

bool TryParseConfigFloat(const char* text, double& value) {
  const char* first = text;
  const char* last = text + std::strlen(text);
  if (first != last && *first == '+') ++first;
  if (first == last || *first == '+') return false;
  double parsed = 0;
  const auto [end, error] = std::from_chars(first, last, parsed, std::chars_format::general);
  // The general format reads "1.5e3" as 1500. std::from_chars also accepts "inf" and "nan", which
  // the isfinite test turns away.
  if (error != std::errc() || end != last || !std::isfinite(parsed)) return false;
  value = parsed;
  return true;
}

std::string FormatConfigFloat(double value) {
  char text[64];
  // Fifteen significant digits hide binary rounding noise: 0.1 + 0.2 is written as 0.3. The price
  // is that the last bits of a double may differ after reading it back.
  const auto [end, error] =
      std::to_chars(text, text + sizeof text, value, std::chars_format::general, 15);
  return error == std::errc() ? std::string(text, end) : std::string("0");
}

namespace {

// A pugi::xml_node is a bare handle that does not keep its tree alive, so each node holds a share
// of the document beside it.
class TKXConfigNode final : public IKXConfigNode {
 public:
  TKXConfigNode(std::shared_ptr<pugi::xml_document> document, pugi::xml_node element)
      : FDocument(std::move(document)), FElement(element) {}

  pugi::xml_node GetXMLNode() override { return FElement; }
  const std::shared_ptr<pugi::xml_document>& Document() const { return FDocument; }

  bool IsInteger(const std::string& name) override {
    int32_t value;
    const pugi::xml_node text = ValueNode(name);
    return text && TryParseConfigInteger(text.value(), value);
  }
  // Booleans are stored as integers: "0" is false and any other integer, such as "2", reads as
  // true. The word "true" is no integer and gives the default.
  bool IsBoolean(const std::string& name) override { return IsInteger(name); }
  bool IsFloat(const std::string& name) override {
    double value;
    const pugi::xml_node text = ValueNode(name);
    return text && TryParseConfigFloat(text.value(), value);
  }
  bool Exists(const std::string& name) override { return static_cast<bool>(ValueNode(name)); }

  int32_t GetInteger(const std::string& name, int32_t defaultValue) override {
    int32_t value = defaultValue;
    const pugi::xml_node text = ValueNode(name);
    if (text && TryParseConfigInteger(text.value(), value)) return value;
    return defaultValue;
  }
  bool GetBoolean(const std::string& name, bool defaultValue) override {
    return GetInteger(name, defaultValue ? 1 : 0) != 0;
  }
  double GetFloat(const std::string& name, double defaultValue) override {
    double value = defaultValue;
    const pugi::xml_node text = ValueNode(name);
    if (text && TryParseConfigFloat(text.value(), value)) return value;
    return defaultValue;
  }
  std::string GetString(const std::string& name, const std::string& defaultValue) override {
    // If the first child is itself an element, the result is an empty string and not the default,
    // because elements have no value in pugixml.
    const pugi::xml_node text = ValueNode(name);
    return text ? std::string(text.value()) : defaultValue;
  }

  void SetInteger(const std::string& name, int32_t value) override {
    SetText(name, std::to_string(value));
  }
  void SetBoolean(const std::string& name, bool value) override {
    SetText(name, value ? "1" : "0");
  }
  void SetFloat(const std::string& name, double value) override {
    SetText(name, FormatConfigFloat(value));
  }
  void SetString(const std::string& name, const std::string& value) override {
    SetText(name, value);
  }

 private:
  pugi::xml_node FindElement(const std::string& name) const {
    for (pugi::xml_node child = FElement.first_child(); child; child = child.next_sibling())
      if (child.type() == pugi::node_element && name == child.name()) return child;
    return {};
  }

  // The value is the element's first child; an element without children counts as missing.
  pugi::xml_node ValueNode(const std::string& name) const {
    const pugi::xml_node element = FindElement(name);
    return element ? element.first_child() : pugi::xml_node();
  }

  void SetText(const std::string& name, const std::string& text) {
    pugi::xml_node element = FindElement(name);
    if (!element) element = FElement.append_child(name.c_str());
    pugi::xml_node value = element.first_child();
    // Text goes into a child node of its own, since pugixml keeps character data there and not on
    // the element.
    if (!value) value = element.append_child(pugi::node_pcdata);
    value.set_value(text.c_str());
  }

  std::shared_ptr<pugi::xml_document> FDocument;
  pugi::xml_node FElement;
};

// Passes the pieces of text pugixml produces while saving straight on to the stream. It only
// refers to the stream, so it must not outlive it.
class TStreamWriter final : public pugi::xml_writer {
 public:
  explicit TStreamWriter(TKXStream& stream) : FStream(stream) {}
  void write(const void* data, size_t size) override {
    FStream.WriteBuffer(data, static_cast<int64_t>(size));
  }

 private:
  TKXStream& FStream;
};

}  // namespace

TKXConfiguration::TKXConfiguration() : FDocument(std::make_shared<pugi::xml_document>()) {}

void TKXConfiguration::Load(TKXStream& stream) {
  auto document = std::make_shared<pugi::xml_document>();
  try {
    // Reading starts at the stream's current position, so the XML may follow other data, but it
    // has to reach to the end.
    const int64_t size = stream.Size() - stream.Position();
    std::vector<char> data(static_cast<size_t>(std::max<int64_t>(size, 0)));
    stream.ReadBuffer(data.data(), static_cast<int64_t>(data.size()));
    // load_buffer parses a copy, so the vector may go afterwards. parse_default drops comments and
    // whitespace-only text, so the indentation of a saved file is not mistaken for a value.
    const pugi::xml_parse_result result =
        document->load_buffer(data.data(), data.size(), pugi::parse_default, pugi::encoding_auto);
    if (!result) throw EKXException(result.description());
  } catch (...) {
    FDocument = std::make_shared<pugi::xml_document>();
    throw;
  }
  FDocument = std::move(document);
}

void TKXConfiguration::Save(TKXStream& stream) const {
  TStreamWriter writer(stream);
  FDocument->save(writer, "  ", pugi::format_default, pugi::encoding_utf8);
}

IKXConfigNodeRef TKXConfiguration::GetNode(const IKXConfigNodeRef& parent,
                                           const std::string& name) {
  // A node from before the last Load keeps its own document alive; its children must too.
  std::shared_ptr<pugi::xml_document> document = FDocument;
  if (const auto* node = dynamic_cast<const TKXConfigNode*>(parent.get()))
    document = node->Document();
  pugi::xml_node container = parent ? parent->GetXMLNode() : document->root();
  pugi::xml_node element;
  for (pugi::xml_node child = container.first_child(); child; child = child.next_sibling())
    if (child.type() == pugi::node_element && name == child.name()) {
      element = child;
      break;
    }
  // Asking for a node can thus change the tree: an element appended here is saved even if no value
  // is ever set in it.
  if (!element) element = container.append_child(name.c_str());
  return std::make_shared<TKXConfigNode>(std::move(document), element);
}
