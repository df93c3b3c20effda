// The small tree of values that korvane builds (json::Value): how it is
// written compactly and how it is taken down, neither of them recursively,
// whatever its depth.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "cli/json/json.h"

namespace korvane::json {

namespace {

bool isContainer(const Value& v) {
  return std::holds_alternative<Value::Array>(v.data) || std::holds_alternative<Value::Object>(v.data);
}

// Writes a scalar; a container is left to the caller.
bool writeScalar(std::string& out, const Value& value) {
  if (std::holds_alternative<std::nullptr_t>(value.data)) {
    out.append("null");
  } else if (const bool* b = std::get_if<bool>(&value.data)) {
    out.append(*b ? "true" : "false");
  } else if (const double* d = std::get_if<double>(&value.data)) {
    return appendNumber(out, *d);
  } else if (const std::int64_t* i = std::get_if<std::int64_t>(&value.data)) {
    out.append(std::to_string(*i));
  } else if (const std::string* s = std::get_if<std::string>(&value.data)) {
    appendString(out, *s);
  } else if (const RawJson* raw = std::get_if<RawJson>(&value.data)) {
    out.append(raw->text);
  }
  return true;
}

// The compact form, without recursion.
bool writeValue(std::string& out, const Value& root) {
  struct Frame {
    const Value* container;
    std::size_t index = 0;
    Value::Object::const_iterator member;
  };
  std::vector<Frame> stack;
  const Value* current = &root;
  for (;;) {
    if (!isContainer(*current)) {
      if (!writeScalar(out, *current)) return false;
    } else {
      if (stack.size() >= kMaxDepth) return false;
      const auto* object = std::get_if<Value::Object>(&current->data);
      out.push_back(object ? '{' : '[');
      stack.push_back(Frame{current, 0, object ? object->begin() : Value::Object::const_iterator()});
    }
    // Find the next value to write, closing finished containers.
    for (;;) {
      if (stack.empty()) return true;
      Frame& f = stack.back();
      if (const auto* object = std::get_if<Value::Object>(&f.container->data)) {
        if (f.member != object->end()) {
          if (f.member != object->begin()) out.push_back(',');
          appendString(out, f.member->first);
          out.push_back(':');
          current = &f.member->second;
          ++f.member;
          break;
        }
        out.push_back('}');
      } else {
        const auto& array = std::get<Value::Array>(f.container->data);
        if (f.index < array.size()) {
          if (f.index > 0) out.push_back(',');
          current = &array[f.index++];
          break;
        }
        out.push_back(']');
      }
      stack.pop_back();
    }
  }
}

}  // namespace

std::string object(const Value& value) {
  std::string out;
  if (!writeValue(out, value)) return {};
  return out;
}

Value::~Value() {
  if (!isContainer(*this)) return;
  // Children that hold containers move to a flat list before they are
  // destroyed, so no destructor ever recurses more than one level.
  std::vector<Value> pending;
  auto takeChildren = [&pending](Value& v) {
    if (auto* array = std::get_if<Array>(&v.data)) {
      for (Value& child : *array) {
        if (isContainer(child)) pending.push_back(std::move(child));
      }
      array->clear();
    } else if (auto* object = std::get_if<Object>(&v.data)) {
      for (auto& [name, child] : *object) {
        if (isContainer(child)) pending.push_back(std::move(child));
      }
      object->clear();
    }
  };
  takeChildren(*this);
  while (!pending.empty()) {
    Value v = std::move(pending.back());
    pending.pop_back();
    takeChildren(v);
  }
}

}  // namespace korvane::json
