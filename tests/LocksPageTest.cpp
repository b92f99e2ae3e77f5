// The page of threads and locks (docs/ThreadsAndLocks.md) names every lock
// and condition variable the media library (src/) and the tools that drive it
// (tools/) declare: a new one that is not written up there fails here. A
// member is named with its class (`TFileGuard::FLock`), or alone where no
// other lock of src/ and tools/ has its name; a lock a function keeps (a
// function-local one) by the function (`CodecOpenLock()`); one at namespace
// scope by its name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path SourceDir = BRIVANO_SOURCE_DIR;

std::string ReadText(const fs::path& APath) {
  std::ifstream in(APath, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The source with its comments and its string and character literals
// blanked out (line ends kept), so that only code is left to read.
std::string CodeOnly(const std::string& AText) {
  std::string code = AText;
  enum { Code, Line, Block, String, Char } state = Code;
  for (size_t i = 0; i < code.size(); ++i) {
    const char c = code[i], next = i + 1 < code.size() ? code[i + 1] : '\0';
    const auto blank = [&code](size_t AIndex) {
      if (code[AIndex] != '\n') code[AIndex] = ' ';
    };
    switch (state) {
      case Code:
        if (c == '/' && next == '/') state = Line;
        else if (c == '/' && next == '*') state = Block;
        else if (c == '"') state = String;
        else if (c == '\'' && !(i > 0 && std::isxdigit(static_cast<unsigned char>(code[i - 1])))) state = Char;
        else break;
        blank(i);
        break;
      case Line:
        if (c == '\n') state = Code;
        blank(i);
        break;
      case Block:
        if (c == '*' && next == '/') {
          blank(i);
          blank(++i);
          state = Code;
        } else {
          blank(i);
        }
        break;
      case String:
      case Char:
        if (c == '\\') {
          blank(i);
          blank(++i);
          break;
        }
        if (c == (state == String ? '"' : '\'')) state = Code;
        blank(i);
        break;
    }
  }
  return code;
}

struct TLockDeclaration {
  std::string File;   // relative to the source folder
  std::string Owner;  // "TClass", "TOuter::TInner", "Function()", or empty at namespace scope
  std::string Name;
  bool InFunction = false;
};

// The name of the scope a "{" opens, read from the statement before it:
// a class, a function ("Name()"), or nothing (a namespace, a block, an
// initialiser, a lambda).
std::string ScopeName(const std::string& AStatement, bool& AFunction) {
  static const std::regex type(R"((?:^|[\s;])(class|struct|union)\s+((?:\w+::)*\w+)\s*(?:final\s*)?(?::(?!:)[^{()]*)?$)");
  static const std::regex function(R"((\w+)\s*\([^{}]*\)\s*(?:const|override|noexcept|final|mutable|\s)*(?:->[^{}]*)?$)");
  static const std::regex enumeration(R"(\benum\b)");
  static const std::regex control(R"(^(if|for|while|switch|catch|return|sizeof|decltype|alignas)$)");
  std::smatch match;
  AFunction = false;
  if (std::regex_search(AStatement, enumeration)) return {};
  if (std::regex_search(AStatement, match, type)) return match[2];
  if (std::regex_search(AStatement, match, function) && !std::regex_match(match[1].str(), control)) {
    AFunction = true;
    return match[1].str() + "()";
  }
  return {};
}

std::vector<TLockDeclaration> LockDeclarations(const fs::path& AFile) {
  static const std::regex declaration(
      R"((?:^|[\s:])(?:(?:static|mutable|inline|thread_local)\s+)*(?:std::)?(?:mutex|recursive_mutex|timed_mutex|shared_mutex|condition_variable|condition_variable_any|TLogDeferringMutex)\s+(\w+)\s*(?:=[^;{}]*)?$)");
  struct TScope {
    std::string Name;
    bool Function = false;
  };
  std::vector<TScope> scopes;
  std::vector<TLockDeclaration> found;
  const std::string code = CodeOnly(ReadText(AFile));
  std::string statement;
  const auto check = [&] {
    std::smatch match;
    std::string trimmed = statement;
    while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.back()))) trimmed.pop_back();
    if (!std::regex_search(trimmed, match, declaration)) return;
    TLockDeclaration lock{fs::relative(AFile, SourceDir).string(), {}, match[1], false};
    for (auto scope = scopes.rbegin(); scope != scopes.rend(); ++scope) {
      if (scope->Name.empty()) continue;
      if (scope->Function) {
        lock.Owner = scope->Name;
        lock.InFunction = true;
        break;
      }
      lock.Owner = lock.Owner.empty() ? scope->Name : scope->Name + "::" + lock.Owner;
    }
    found.push_back(lock);
  };
  for (const char c : code) {
    if (c == ';' || c == '{' || c == '}') {
      check();
      if (c == '{') {
        bool function = false;
        const std::string name = ScopeName(statement, function);
        scopes.push_back({name, function});
      } else if (c == '}' && !scopes.empty()) {
        scopes.pop_back();
      }
      statement.clear();
    } else if (c != '#' || !statement.empty()) {
      statement += c;
    }
    // A preprocessor line ends where its line ends.
    if (c == '\n' && statement.find('#') != std::string::npos &&
        statement.find_first_not_of(" \t\n") == statement.find('#'))
      statement.clear();
  }
  return found;
}

// The folders whose locks the page documents.
const char* const DocumentedFolders[] = {"src", "tools"};

std::vector<TLockDeclaration> AllLockDeclarations() {
  std::vector<TLockDeclaration> all;
  for (const char* folder : DocumentedFolders) {
    for (const auto& entry : fs::recursive_directory_iterator(SourceDir / folder)) {
      const std::string ext = entry.path().extension().string();
      if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
      const auto found = LockDeclarations(entry.path());
      all.insert(all.end(), found.begin(), found.end());
    }
  }
  return all;
}

// How the page must name a lock.
std::string PageName(const TLockDeclaration& ALock, const std::map<std::string, int>& ANameCount) {
  if (ALock.InFunction) return "`" + ALock.Owner;
  const std::string owner = ALock.Owner.substr(ALock.Owner.rfind("::") == std::string::npos ? 0 : ALock.Owner.rfind("::") + 2);
  if (ALock.Owner.empty() || ANameCount.at(ALock.Name) == 1) return "`" + ALock.Name + "`";
  return owner + "::" + ALock.Name + "`";
}

}  // namespace

// The reader itself, on a source of known locks.
TEST(LocksPageTest, TheScanFindsEveryKindOfDeclaration) {
  const fs::path file = fs::temp_directory_path() / "locks-page-scan.h";
  std::ofstream(file) << "// std::mutex Commented;\n"
                         "const char* Text = \"std::mutex Quoted;\";\n"
                         "namespace {\n"
                         "std::mutex Global;  // guards\n"
                         "}\n"
                         "class TOuter : public TBase {\n"
                         "  struct TPrivate;\n"
                         "  mutable std::mutex FLock;\n"
                         "  struct TInner { std::condition_variable Changed{}; } FInner;\n"
                         "  enum class TKind { A, B };\n"
                         "  void Use(std::mutex& ALock, std::condition_variable* ACond);\n"
                         "};\n"
                         "struct TOuter::TPrivate final { std::mutex Lock; };\n"
                         "TLogDeferringMutex& KeptLock() {\n"
                         "  if (true) { static TLogDeferringMutex lock; return lock; }\n"
                         "}\n";
  std::vector<std::string> seen;
  for (const TLockDeclaration& lock : LockDeclarations(file))
    seen.push_back((lock.InFunction ? "in " : "") + lock.Owner + "|" + lock.Name);
  fs::remove(file);
  EXPECT_EQ(seen, (std::vector<std::string>{"|Global", "TOuter|FLock", "TOuter::TInner|Changed", "TOuter::TPrivate|Lock",
                                               "in KeptLock()|lock"}));
}

TEST(LocksPageTest, ThePageNamesEveryLockAndConditionVariable) {
  const std::string page = ReadText(SourceDir / "docs" / "ThreadsAndLocks.md");
  ASSERT_FALSE(page.empty());
  const std::vector<TLockDeclaration> locks = AllLockDeclarations();
  ASSERT_GE(locks.size(), 30u);  // the scan reads the sources at all
  // ... and the tools' too.
  EXPECT_TRUE(std::any_of(locks.begin(), locks.end(),
                          [](const TLockDeclaration& ALock) { return ALock.File.starts_with("tools"); }));
  std::map<std::string, int> nameCount;
  for (const TLockDeclaration& lock : locks)
    if (!lock.InFunction && !lock.Owner.empty()) ++nameCount[lock.Name];
  for (const TLockDeclaration& lock : locks) {
    if (!nameCount.count(lock.Name)) nameCount[lock.Name] = 1;
    const std::string name = PageName(lock, nameCount);
    EXPECT_NE(page.find(name), std::string::npos)
        << lock.File << ": " << (lock.Owner.empty() ? "" : lock.Owner + " ") << lock.Name << " is not named on the page as "
        << name;
  }
}
