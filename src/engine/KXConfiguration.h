// The user settings store: an XML tree of sections whose child elements hold typed values.
#pragma once

#include <memory>
#include <string>

#include <pugixml.hpp>

class TKXStream;

// One element of the settings tree. Every name is a direct child element, compared exactly;
// the first match wins. Getters never fail: a missing, empty or malformed value gives the default.
class IKXConfigNode {
 public:
  virtual ~IKXConfigNode() = default;

  virtual pugi::xml_node GetXMLNode() = 0;
  virtual bool IsInteger(const std::string& name) = 0;
  virtual bool IsBoolean(const std::string& name) = 0;
  virtual bool IsFloat(const std::string& name) = 0;
  virtual bool Exists(const std::string& name) = 0;
  virtual int32_t GetInteger(const std::string& name, int32_t defaultValue) = 0;
  virtual bool GetBoolean(const std::string& name, bool defaultValue) = 0;
  virtual double GetFloat(const std::string& name, double defaultValue) = 0;
  virtual std::string GetString(const std::string& name, const std::string& defaultValue) = 0;
  virtual void SetInteger(const std::string& name, int32_t value) = 0;
  virtual void SetBoolean(const std::string& name, bool value) = 0;
  virtual void SetFloat(const std::string& name, double value) = 0;
  virtual void SetString(const std::string& name, const std::string& value) = 0;
};

using IKXConfigNodeRef = std::shared_ptr<IKXConfigNode>;

// Numbers are written and read with "." as the decimal separator whatever the locale.
class TKXConfiguration {
 public:
  TKXConfiguration();

  // Replaces the tree with the stream's content. On any failure the store is left empty and the
  // error passes on; a parser failure raises EKXException with the parser's reason.
  void Load(TKXStream& stream);
  // Writes the whole tree as indented UTF-8 XML.
  void Save(TKXStream& stream) const;

  // The first child element called name of parent (of the document when parent is null),
  // appended first when there is none.
  IKXConfigNodeRef GetNode(const IKXConfigNodeRef& parent, const std::string& name);

  pugi::xml_document& Document() { return *FDocument; }

  std::string FileName;

 private:
  // Shared with every node handed out, so a node a caller still holds stays valid after Load.
  std::shared_ptr<pugi::xml_document> FDocument;
};

// Text forms of the store, also used where settings are shown or parsed elsewhere.
bool TryParseConfigInteger(const char* text, int32_t& value);
bool TryParseConfigFloat(const char* text, double& value);
std::string FormatConfigFloat(double value);
