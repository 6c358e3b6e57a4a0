// GPU programs of the render device: ARB programs cut out of "glprogs/" files, GLSL pairs, and their
// parameters. A failed load prints the driver's text and gives -1; no program failure stops the engine.
#include "render/device/openglshaderinterface.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "lib/interface/cmdsystem.h"
#include "lib/interface/iosystem.h"
#include "lib/str.h"
#include "lib/tokenparser.h"
#include "render/device/glextensions.h"
#include "render/device/renderopengl.h"

namespace {

// The last 63 characters of a name.
const char* storedName(const char* name) {
  const size_t length = std::strlen(name);
  return length > 63 ? name + (length - 63) : name;
}

// Case-insensitive substring test that tries `part` at each position of `text`. The loaders use it
// to turn away any name holding ".glsl", so GLSL sources never reach the ARB path.
bool containsNoCase(const char* text, const char* part) {
  const size_t partLength = std::strlen(part);
  for (const char* p = text; *p != '\0'; ++p) {
    if (String::icmpn(p, part, static_cast<int>(partLength)) == 0) {
      return true;
    }
  }
  return false;
}

// Generic attributes are bound as "vertex.attrib[n]"; the lower-case word appears nowhere else in
// program text but in comments, where a match only costs the attribute set-up.
bool readsGenericAttribs(const char* text, int length) {
  // The match is case-sensitive, so an upper-case "ATTRIB" declaration does not count here.
  static const char kWord[] = "attrib";
  const int wordLength = static_cast<int>(sizeof(kWord) - 1);
  for (int i = 0; i + wordLength <= length; ++i) {
    if (std::memcmp(text + i, kWord, wordLength) == 0) {
      return true;
    }
  }
  return false;
}

// Mesa's state tracker, in st_get_sampler_views (state_tracker/st_atom_texture.c, run when a draw
// binds a program's textures), tests "prog->sh.data ? prog->sh.data->Version : 0" to tell GLSL
// from ARB programs. In struct gl_program that pointer shares a union with arb.Instructions, so for
// an ARB fragment program it is the instruction array, and Version is read 0x120 bytes into it.
// Under 8 instructions (END counted) the array ends before that and the read runs into whatever
// follows it on the heap: a crash whenever that is unmapped. Every Mesa driver goes through that
// state tracker (llvmpipe, softpipe, radeonsi, iris, zink, ...: all are Gallium drivers since
// Mesa 22); other vendors' drivers are handed the program as written. The padding is dead moves into
// a temporary nothing reads, which the driver's compiler drops: a short program costs one more
// compile when it is loaded and nothing when it draws.
constexpr int kMinFragmentInstructions = 8;

// Reloads the bound fragment program, just compiled from `text`, with dead moves before its END until
// it has `kMinFragmentInstructions`. A longer text that fails leaves the program as it was. Only on
// Mesa (see above).
void padShortFragmentProgram(const char* text, int length) {
  // Only the driver version string decides whether to pad; the instruction count is checked after.
  if (!OpenGLShaderInterface::driverPadsShortPrograms(
          reinterpret_cast<const char*>(qgl::glGetString(GL_VERSION)))) {
    return;
  }
  // The count is what the driver reports for the program just loaded, not a count of lines in the
  // text.
  GLint instructions = 0;
  qgl::glGetProgramivARB(GL_FRAGMENT_PROGRAM_ARB, GL_PROGRAM_INSTRUCTIONS_ARB, &instructions);
  // Scans backwards for the last "END" in any case, so padding goes in front of the program's
  // final END and not one in a comment earlier on.
  int end = length - 3;
  while (end >= 0 && String::icmpn(text + end, "END", 3) != 0) {
    --end;
  }
  // Nothing is done for a count of zero or less, for a program already long enough, or for text
  // with no END.
  if (instructions <= 0 || instructions >= kMinFragmentInstructions || end < 0) {
    return;
  }
  // A name the program does not use.
  char name[32] = "quillPad";
  // Tries "quillPad", then "quillPad0", "quillPad1" and so on, up to 1000 attempts, until the name
  // is not found anywhere in the text.
  for (int n = 0; std::strstr(text, name) != nullptr && n < 1000; ++n) {
    std::snprintf(name, sizeof(name), "quillPad%d", n);
  }
  // Static because the padded copy is file-sized; the extra 512 bytes leave room for the TEMP line
  // and the moves.
  static char padded[OpenGLShaderInterface::kFileBufferSize + 512];
  // Copies the text up to, but not including, its END, then declares the temporary. For a program
  // of 3 instructions the loop below adds 5 moves (i = 3 to 7).
  int used = std::snprintf(padded, sizeof(padded), "%.*s\nTEMP %s;\n", end, text, name);
  for (int i = instructions; i < kMinFragmentInstructions && used > 0 && used < int(sizeof(padded)); ++i) {
    used += std::snprintf(padded + used, sizeof(padded) - size_t(used), "MOV %s, {0, 0, 0, 0};\n", name);
  }
  // A failed or truncated print leaves the program as first loaded.
  if (used <= 0 || used + 4 >= int(sizeof(padded))) {
    return;
  }
  used += std::snprintf(padded + used, sizeof(padded) - size_t(used), "END");
  // Replaces the bound program's text in place; the bound id does not change.
  qgl::glProgramStringARB(GL_FRAGMENT_PROGRAM_ARB, GL_PROGRAM_FORMAT_ASCII_ARB, used, padded);
  GLint errorPosition = -1;
  qgl::glGetIntegerv(GL_PROGRAM_ERROR_POSITION_ARB, &errorPosition);
  if (errorPosition != -1) {
    qgl::glGetError();  // the driver kept the program as first loaded: nothing went wrong for us
  }
}

// True when every statement that names "vertex.texcoord" is a plain copy to the same-numbered
// output. Anything else (a swizzle, an ATTRIB alias, arithmetic) counts as reading them.
bool passesTexCoords(const char* text, int length) {
  // Builds a copy with '#' comments removed and every control or whitespace byte turned into a
  // space, so statements can be split on ';' alone.
  std::string code;
  code.reserve(static_cast<size_t>(length));
  for (int i = 0; i < length; ++i) {
    if (text[i] == '#') {
      while (i < length && text[i] != '\n') {
        ++i;
      }
      continue;
    }
    if (static_cast<unsigned char>(text[i]) > ' ') {
      code.push_back(text[i]);
    } else {
      code.push_back(' ');
    }
  }
  const std::string header = "!!ARBvp1.0";
  // The header contains no ';', so without this it would stay joined to the first statement.
  if (code.compare(0, header.size(), header) == 0) {
    code.erase(0, header.size());
  }
  static const std::string kInput = "vertex.texcoord";
  size_t start = 0;
  while (start < code.size()) {
    size_t end = code.find(';', start);
    if (end == std::string::npos) {
      end = code.size();
    }
    // Each piece between semicolons is one statement; the trailing "END" piece holds no texcoord
    // and is skipped.
    const std::string statement = code.substr(start, end - start);
    start = end + 1;
    if (statement.find(kInput) == std::string::npos) {
      continue;
    }
    // Spaces are removed, so "MOV result.texcoord[1], vertex.texcoord[1]" packs to
    // "MOVresult.texcoord[1],vertex.texcoord[1]".
    std::string packed;
    for (char c : statement) {
      if (c != ' ') {
        packed.push_back(c);
      }
    }
    static const std::string kOutput = "MOVresult.texcoord";
    if (packed.compare(0, kOutput.size(), kOutput) != 0) {
      return false;
    }
    const size_t comma = packed.find(',');
    if (comma == std::string::npos) {
      return false;
    }
    // In the packed example `out` is "[1]" and `in` is "vertex.texcoord[1]". Its suffix "[1]"
    // equals `out`, so the statement passes; reading vertex.texcoord[1] into result.texcoord[0]
    // fails here.
    const std::string out = packed.substr(kOutput.size(), comma - kOutput.size());
    const std::string in = packed.substr(comma + 1);
    if (in.compare(0, kInput.size(), kInput) != 0 || in.substr(kInput.size()) != out) {
      return false;
    }
    // "" or "[n]" only: no swizzle, no relative index.
    const bool plainIndex = out.empty() || (out.size() >= 3 && out.front() == '[' && out.back() == ']' &&
                                            out.find_first_not_of("0123456789", 1) == out.size() - 1);
    if (!plainIndex) {
      return false;
    }
  }
  // Text that never names vertex.texcoord also gives true.
  return true;
}

// Any kind other than vertex maps to the fragment target, so callers pass only ARB kinds.
GLenum targetOfKind(int kind) {
  return kind == OpenGLShaderInterface::kKindVertex ? GL_VERTEX_PROGRAM_ARB : GL_FRAGMENT_PROGRAM_ARB;
}

}  // namespace

bool OpenGLShaderInterface::driverPadsShortPrograms(const char* glVersion) {
  // Mesa names itself in the version string: "4.5 (Compatibility Profile) Mesa 22.3.6".
  return glVersion != nullptr && std::strstr(glVersion, "Mesa ") != nullptr;
}

// -1 in builtin_ and boundProgram_ means no program.
OpenGLShaderInterface::OpenGLShaderInterface(RenderOpenGL* device) : device_(device), programs_(16) {
  for (int& index : builtin_) {
    index = -1;
  }
  for (int& index : boundProgram_) {
    index = -1;
  }
}

OpenGLShaderInterface::~OpenGLShaderInterface() {
  // Goes through shutdown, so GL objects are deleted and every record is freed.
  shutdown();
}

bool OpenGLShaderInterface::init() {
  // Each built-in that fails to load stays -1; init still returns true. interaction.vfp and the
  // other .vfp files are read twice, and each read takes only the part under that kind's own
  // header.
  builtin_[kInteractionFP] = loadFragmentProgram("interaction.vfp");
  builtin_[kInteractionNobFP] = loadFragmentProgram("interaction_nob.fp");
  builtin_[kInteractionNosFP] = loadFragmentProgram("interaction_nos.fp");
  builtin_[kInteractionNobsFP] = loadFragmentProgram("interaction_nobs.fp");
  builtin_[kVertexInteractionFP] = loadFragmentProgram("vertexInteraction.vfp");
  builtin_[kAmbientInteractionFP] = loadFragmentProgram("ambientInteraction.vfp");
  builtin_[kInteractionVP] = loadVertexProgram("interaction.vfp");
  builtin_[kInteractionNosVP] = loadVertexProgram("interaction_nos.vp");
  builtin_[kVertexInteractionVP] = loadVertexProgram("vertexInteraction.vfp");
  builtin_[kAmbientInteractionVP] = loadVertexProgram("ambientInteraction.vfp");
  builtin_[kUnlitVP] = loadVertexProgram("unlit.vp");
  builtin_[kShadowVP] = loadVertexProgram("shadow.vp");

  // Programs unloaded by unloadAll (a context remade) come back under their old indices.
  for (int i = 0; i < programs_.num(); ++i) {
    ShaderProgramRecord* record = programs_[i];
    if (record == nullptr || record->glId >= 0 || record->name[0] == '\0') {
      continue;
    }
    // Works on a copy because the loaders write the record's own name field from the name they are
    // given.
    char name[64];
    std::memcpy(name, record->name, sizeof(name));
    if (record->kind == kKindGLSL) {
      loadGLSLProgram(name);
    } else {
      loadARBProgram(name, record->kind);
    }
  }
  return true;
}

// After this every program index handed out before is invalid; init can start again from an empty
// list.
void OpenGLShaderInterface::shutdown() {
  unloadAll();
  for (int i = 0; i < programs_.num(); ++i) {
    delete programs_[i];
  }
  programs_.clear();
  for (int& index : builtin_) {
    index = -1;
  }
}

// Records and their names are kept, with GL ids set to -1, so a later init can reload them under
// the same indices. The early return keeps an empty interface from making any GL calls.
void OpenGLShaderInterface::unloadAll() {
  if (programs_.num() == 0) {
    return;
  }
  unbindAll();
  for (int i = 0; i < programs_.num(); ++i) {
    if (programs_[i] != nullptr) {
      freeProgramObjects(programs_[i]);
    }
  }
}

// False when no vertex program is bound.
bool OpenGLShaderInterface::boundVertexProgramPassesTexCoords() const {
  const ShaderProgramRecord* record = loadedRecord(boundProgram_[kKindVertex]);
  return record != nullptr && record->kind == kKindVertex && record->passesTexCoords;
}

bool OpenGLShaderInterface::boundVertexProgramReadsAttribs() const {
  const ShaderProgramRecord* record = loadedRecord(boundProgram_[kKindVertex]);
  // With no vertex program bound, or none known, it answers true, the same as newRecord's default,
  // so attribute set-up is kept.
  return record == nullptr || record->kind != kKindVertex || record->readsGenericAttribs;
}

const ShaderProgramRecord* OpenGLShaderInterface::program(int index) const {
  return index >= 0 && index < programs_.num() ? programs_[index] : nullptr;
}

int OpenGLShaderInterface::findProgram(const char* name, int kind) const {
  if (name == nullptr) {
    return -1;
  }
  // Looks up the same trimmed form that successful loads store.
  const char* key = storedName(name);
  for (int i = 0; i < programs_.num(); ++i) {
    const ShaderProgramRecord* record = programs_[i];
    if (record != nullptr && record->kind == kind && String::icmp(record->name, key) == 0) {
      return i;
    }
  }
  return -1;
}

int OpenGLShaderInterface::newRecord(int kind) {
  // readsGenericAttribs starts true and passesTexCoords false, the cautious answers, until a
  // successful ARB load scans the text.
  ShaderProgramRecord* record = new ShaderProgramRecord{};
  record->glId = -1;
  record->kind = kind;
  record->vertexShader = -1;
  record->fragmentShader = -1;
  record->readsGenericAttribs = true;
  record->passesTexCoords = false;
  // Reuses the first hole left by dropNewRecord before growing the list, so indices held by
  // callers keep their meaning.
  for (int i = 0; i < programs_.num(); ++i) {
    if (programs_[i] == nullptr) {
      programs_[i] = record;
      return i;
    }
  }
  return programs_.append(record);
}

void OpenGLShaderInterface::dropNewRecord(int index) {
  delete programs_[index];
  // Only the last record can be removed outright; removing any other would shift the indices of
  // the records after it.
  if (index == programs_.num() - 1) {
    programs_.removeIndex(index);
  } else {
    programs_[index] = nullptr;  // an earlier hole it filled; positions of later records stay
  }
}

bool OpenGLShaderInterface::extractProgramText(const char* text, const char* header, const char** start,
                                               int* length) {
  // Starts at the first occurrence of the header anywhere in the text, so a file holding both an
  // "!!ARBvp" and an "!!ARBfp" program yields each one by its own header.
  const char* begin = text != nullptr && header != nullptr ? std::strstr(text, header) : nullptr;
  if (begin == nullptr) {
    return false;
  }
  // With no END token the program runs to the end of the text.
  const char* end = begin + std::strlen(begin);
  TokenParser parser;
  parser.pushText(begin);
  while (const char* token = parser.nextToken()) {
    if (String::icmp(token, "END") == 0) {
      // The length then stops just past END, so anything after it in the file, such as a second
      // program, is left out.
      end = parser.textPosition();
      break;
    }
  }
  *start = begin;
  *length = static_cast<int>(end - begin);
  return true;
}

int OpenGLShaderInterface::loadVertexProgram(const char* name) {
  if (name == nullptr || containsNoCase(name, ".glsl")) {
    return -1;
  }
  return loadARBProgram(name, kKindVertex);
}

int OpenGLShaderInterface::loadFragmentProgram(const char* name) {
  if (name == nullptr || containsNoCase(name, ".glsl")) {
    return -1;
  }
  return loadARBProgram(name, kKindFragment);
}

int OpenGLShaderInterface::loadARBProgram(const char* name, int kind) {
  if (name == nullptr || (kind != kKindVertex && kind != kKindFragment) ||
      qgl::glProgramStringARB == nullptr) {
    return -1;
  }
  const GLenum target = targetOfKind(kind);
  const char* header = kind == kKindVertex ? "!!ARBvp" : "!!ARBfp";

  int index = findProgram(name, kind);
  // A record that exists but has no GL id (unloaded, or kept after a failed reload) falls through
  // and is loaded again under its old index.
  if (index >= 0 && programs_[index]->glId >= 0) {
    return index;
  }
  if (g_ioSystem == nullptr) {
    return -1;
  }
  char path[512];
  std::snprintf(path, sizeof(path), "glprogs/%s", name);
  // The buffer is static and shared by every ARB load; the extracted text points into it and is
  // used only within this call.
  static char buffer[kFileBufferSize];
  const int bytes = g_ioSystem->readFileToBuffer(path, buffer, kFileBufferSize);
  // A file that fills the whole buffer counts as too large, since one byte is kept for the
  // terminating zero. A missing file fails without a warning.
  if (bytes <= 0 || bytes >= kFileBufferSize) {
    if (g_ioSystem->fileExists(path))
      cmdPrintf("WARNING: %s(%s): '%s' is empty or larger than %d bytes\n", header, name, path, kFileBufferSize - 1);
    return -1;
  }
  buffer[bytes] = '\0';

  const char* text = nullptr;
  int length = 0;
  if (!extractProgramText(buffer, header, &text, &length)) {
    // Without its header the driver would be handed text from the wrong place.
    cmdPrintf("WARNING: %s(%s): no program header in '%s'\n", header, name, path);
    return -1;
  }

  const bool isNew = index < 0;
  if (isNew) {
    index = newRecord(kind);
  }
  ShaderProgramRecord* record = programs_[index];

  // Program objects are made on the main context; popContext later restores whatever context was
  // current.
  device_->pushContext();
  device_->makeMainContextCurrent();
  GLuint id = 0;
  qgl::glGenProgramsARB(1, &id);
  record->glId = static_cast<int>(id);
  qgl::glBindProgramARB(target, id);
  // The program was bound straight through qgl, not through device_->bindProgramGL as in bind(),
  // so the device is told to forget its program bindings.
  device_->forgetProgramBindings();
  qgl::glProgramStringARB(target, GL_PROGRAM_FORMAT_ASCII_ARB, length, text);
  GLint errorPosition = -1;
  GLint underNativeLimits = 0;
  qgl::glGetIntegerv(GL_PROGRAM_ERROR_POSITION_ARB, &errorPosition);
  qgl::glGetProgramivARB(target, GL_PROGRAM_UNDER_NATIVE_LIMITS_ARB, &underNativeLimits);
  const char* errorText = reinterpret_cast<const char*>(qgl::glGetString(GL_PROGRAM_ERROR_STRING_ARB));
  char error[512];
  // The error string is copied before padding, because padShortFragmentProgram loads text again,
  // which can replace it.
  std::snprintf(error, sizeof(error), "%s", errorText != nullptr ? errorText : "");
  // Only a fragment program that compiled cleanly and fits native limits is padded.
  if (kind == kKindFragment && errorPosition == -1 && underNativeLimits == 1) {
    padShortFragmentProgram(text, length);
  }
  device_->popContext();

  // Success needs both no error position and native limits met.
  if (errorPosition == -1 && underNativeLimits == 1) {
    cmdPrintf("%s(%s): worked\n", header, name);
    // These scans read only the text, so they run after the context is restored.
    record->readsGenericAttribs = readsGenericAttribs(text, length);
    record->passesTexCoords =
        kind == kKindVertex && !record->readsGenericAttribs && passesTexCoords(text, length);
    // The name is stored only on success, so a failed new record never becomes findable.
    std::snprintf(record->name, sizeof(record->name), "%s", storedName(name));
    return index;
  }
  cmdPrintf("WARNING: %s(%s): '%s' failed to compile: %s\n", header, name, path, error);
  // The GL id made above is deleted. A record that existed before keeps its name with no GL id,
  // and a new one is removed.
  freeProgramObjects(record);
  if (isNew) {
    dropNewRecord(index);
  }
  return -1;
}

bool OpenGLShaderInterface::printShaderLog(unsigned shader, const char* name) {
  if (!qgl::glIsShader(shader)) {
    return false;
  }
  GLint length = 0;
  qgl::glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
  // The log is capped at 4096 bytes, including its terminator.
  char log[4096] = "";
  if (length > 0) {
    qgl::glGetShaderInfoLog(shader, sizeof(log), nullptr, log);
  }
  // Only an empty log counts as worked; any text, even a warning, returns false. loadGLSLProgram
  // uses the compile status instead of this result.
  if (log[0] == '\0') {
    cmdPrintf("%s: worked\n", name);
    return true;
  }
  cmdPrintf("%s: %s\n", name, log);
  return false;
}

bool OpenGLShaderInterface::printProgramLog(unsigned program, const char* name) {
  if (!qgl::glIsProgram(program)) {
    return false;
  }
  GLint length = 0;
  qgl::glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
  char log[4096] = "";
  if (length > 0) {
    qgl::glGetProgramInfoLog(program, sizeof(log), nullptr, log);
  }
  if (log[0] == '\0') {
    cmdPrintf("GLSL : '%s': worked\n", name);
    return true;
  }
  cmdPrintf("GLSL : %s: %s\n", name, log);
  return false;
}

int OpenGLShaderInterface::loadGLSLProgram(const char* name) {
  if (name == nullptr || !qgl::version_2_0 || qgl::glCreateShader == nullptr) {
    return -1;
  }
  int index = findProgram(name, kKindGLSL);
  if (index >= 0 && programs_[index]->glId >= 0) {
    return index;
  }
  if (g_ioSystem == nullptr) {
    return -1;
  }
  char paths[2][512];
  // Sources are the name with "vp" and "fp" appended: "blur." gives glprogs/blur.vp and
  // glprogs/blur.fp.
  std::snprintf(paths[0], sizeof(paths[0]), "glprogs/%svp", name);
  std::snprintf(paths[1], sizeof(paths[1]), "glprogs/%sfp", name);
  IOData* files[2] = {g_ioSystem->loadFile(paths[0]), g_ioSystem->loadFile(paths[1])};
  // Either file may be missing and its stage is skipped; only when both are missing does the load
  // fail.
  if (files[0] == nullptr && files[1] == nullptr) {
    return -1;
  }

  const bool isNew = index < 0;
  if (isNew) {
    index = newRecord(kKindGLSL);
  }
  ShaderProgramRecord* record = programs_[index];

  device_->pushContext();
  device_->makeMainContextCurrent();
  bool ok = true;
  const GLenum stages[2] = {GL_VERTEX_SHADER, GL_FRAGMENT_SHADER};
  int* shaderIds[2] = {&record->vertexShader, &record->fragmentShader};
  for (int i = 0; i < 2; ++i) {
    if (files[i] == nullptr) {
      continue;
    }
    const GLuint shader = qgl::glCreateShader(stages[i]);
    *shaderIds[i] = static_cast<int>(shader);
    const GLchar* source = files[i]->buffer;
    const GLint sourceLength = files[i]->length;
    qgl::glShaderSource(shader, 1, &source, &sourceLength);
    qgl::glCompileShader(shader);
    GLint compiled = GL_FALSE;
    qgl::glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    // The log is printed whatever it says; a warning in it does not fail the shader.
    printShaderLog(shader, paths[i]);
    if (compiled != GL_TRUE) {
      ok = false;
    }
  }
  // The program is created and the shaders attached even after a failed compile, so failure
  // cleanup goes through one path.
  const GLuint program = qgl::glCreateProgram();
  record->glId = static_cast<int>(program);
  for (int i = 0; i < 2; ++i) {
    if (*shaderIds[i] >= 0) {
      qgl::glAttachShader(program, static_cast<GLuint>(*shaderIds[i]));
    }
  }
  GLint linked = GL_FALSE;
  // Linking is tried only when every present stage compiled; otherwise `linked` stays GL_FALSE.
  if (ok) {
    qgl::glLinkProgram(program);
    qgl::glGetProgramiv(program, GL_LINK_STATUS, &linked);
    printProgramLog(program, name);
  }
  device_->popContext();

  // Sources are freed on success and failure alike, after GL has taken its copy in glShaderSource.
  for (IOData* file : files) {
    if (file != nullptr) {
      g_ioSystem->freeFile(file);
    }
  }
  if (ok && linked == GL_TRUE) {
    std::snprintf(record->name, sizeof(record->name), "%s", storedName(name));
    return index;
  }
  freeProgramObjects(record);
  if (isNew) {
    dropNewRecord(index);
  }
  return -1;
}

void OpenGLShaderInterface::freeProgramObjects(ShaderProgramRecord* record) {
  // A record with no GL objects returns without touching any context, so a second call does
  // nothing.
  if (record->glId < 0 && record->vertexShader < 0 && record->fragmentShader < 0) {
    return;
  }
  device_->pushContext();
  device_->makeMainContextCurrent();
  if (qgl::glDeleteShader != nullptr) {
    if (record->vertexShader >= 0) {
      qgl::glDeleteShader(static_cast<GLuint>(record->vertexShader));
    }
    if (record->fragmentShader >= 0) {
      qgl::glDeleteShader(static_cast<GLuint>(record->fragmentShader));
    }
  }
  if (record->glId >= 0) {
    if (record->kind == kKindGLSL) {
      if (qgl::glDeleteProgram != nullptr) {
        qgl::glDeleteProgram(static_cast<GLuint>(record->glId));
      }
    } else if (qgl::glDeleteProgramsARB != nullptr) {
      const GLuint id = static_cast<GLuint>(record->glId);
      qgl::glDeleteProgramsARB(1, &id);
    }
  }
  // Deleted ids may still be remembered as bound by the device, so those bindings are forgotten.
  device_->forgetProgramBindings();
  device_->popContext();
  // All three ids go back to -1, which marks the record unloaded for init and findProgram's
  // callers.
  record->glId = -1;
  record->vertexShader = -1;
  record->fragmentShader = -1;
}

void OpenGLShaderInterface::bind(int index) {
  ShaderProgramRecord* record = loadedRecord(index);
  if (record == nullptr) {
    return;
  }
  if (record->kind == kKindGLSL) {
    // A GLSL program goes through useProgramGL; an ARB program needs its target enabled and bound.
    device_->useProgramGL(static_cast<GLuint>(record->glId), false);
  } else {
    const GLenum target = targetOfKind(record->kind);
    device_->setProgramEnable(target, true);
    device_->bindProgramGL(target, static_cast<GLuint>(record->glId));
  }
  // Only this kind's slot changes; a program bound earlier under another kind stays recorded.
  boundProgram_[record->kind] = index;
}

void OpenGLShaderInterface::unbindAll() {
  // Only targets the context supports are touched, and all three bound slots are cleared.
  if (qgl::ARB_vertex_program) {
    device_->setProgramEnable(GL_VERTEX_PROGRAM_ARB, false);
  }
  if (qgl::ARB_fragment_program) {
    device_->setProgramEnable(GL_FRAGMENT_PROGRAM_ARB, false);
  }
  if (qgl::version_2_0 && qgl::glUseProgram != nullptr) {
    device_->useProgramGL(0, true);
  }
  for (int& index : boundProgram_) {
    index = -1;
  }
}

void OpenGLShaderInterface::setEnvParam(int index, int reg, const float vec[4]) {
  ShaderProgramRecord* record = loadedRecord(index);
  if (record == nullptr || vec == nullptr) {
    return;
  }
  if (record->kind == kKindGLSL) {
    // For GLSL an env register becomes a uniform: register 3 sets "program_env3". A program
    // without that uniform is silently ignored.
    char uniform[32];
    std::snprintf(uniform, sizeof(uniform), "program_env%d", reg);
    setUniformVec4(index, uniform, vec);
    return;
  }
  // ARB env parameters belong to the target, so every program of that kind sees them.
  device_->envParamGL(targetOfKind(record->kind), reg, vec);
}

void OpenGLShaderInterface::setEnvParams(int index, int reg, int count, const float (*vecs)[4]) {
  ShaderProgramRecord* record = loadedRecord(index);
  if (record == nullptr || vecs == nullptr) {
    return;
  }
  if (record->kind == kKindGLSL) {
    // Each register does its own uniform lookup; a count of zero or less sets nothing.
    for (int i = 0; i < count; ++i) {
      setEnvParam(index, reg + i, vecs[i]);
    }
    return;
  }
  const unsigned target = targetOfKind(record->kind);
  for (int i = 0; i < count; ++i) {
    device_->envParamGL(target, reg + i, vecs[i]);
  }
}

void OpenGLShaderInterface::setLocalParam(int index, int reg, const float vec[4]) {
  ShaderProgramRecord* record = loadedRecord(index);
  // For GLSL programs local parameters do nothing.
  if (record == nullptr || vec == nullptr || record->kind == kKindGLSL) {
    return;
  }
  // Under ARB_vertex_program and ARB_fragment_program this writes to the program currently bound
  // to the target, so `index` must be bound first.
  qgl::glProgramLocalParameter4fvARB(targetOfKind(record->kind), static_cast<GLuint>(reg), vec);
}

void OpenGLShaderInterface::setUniformFloat(int index, const char* name, float value) {
  ShaderProgramRecord* record = loadedRecord(index);
  if (record == nullptr || name == nullptr || record->kind != kKindGLSL) {
    return;
  }
  // The location is looked up on every call. glUniform applies to the program in use, so this
  // program must be bound first.
  const GLint location = qgl::glGetUniformLocation(static_cast<GLuint>(record->glId), name);
  if (location >= 0) {
    qgl::glUniform1f(location, value);
  }
}

void OpenGLShaderInterface::setUniformVec4(int index, const char* name, const float vec[4]) {
  ShaderProgramRecord* record = loadedRecord(index);
  if (record == nullptr || name == nullptr || vec == nullptr || record->kind != kKindGLSL) {
    return;
  }
  // As in setUniformFloat, the program must be in use, and a missing uniform is skipped.
  const GLint location = qgl::glGetUniformLocation(static_cast<GLuint>(record->glId), name);
  if (location >= 0) {
    qgl::glUniform4fv(location, 1, vec);
  }
}

int OpenGLShaderInterface::getBoundProgram(int kind) {
  // Kinds outside the vertex-to-GLSL range give -1 rather than reading past boundProgram_.
  return kind >= kKindVertex && kind <= kKindGLSL ? boundProgram_[kind] : -1;
}

void checkGLError(const char* file, int line) {
  GLenum error = qgl::glGetError();
  // A first error of GL_INVALID_OPERATION returns without printing or reading further; past this
  // check, every queued error is printed.
  if (error == GL_NO_ERROR || error == GL_INVALID_OPERATION) {
    return;
  }
  cmdPrintf("\n*** OPENGL ERROR in \"%s\" at line %d ***\n", file, line);
  // GL can hold several error flags at once, so the loop reads until GL_NO_ERROR, which also
  // clears them.
  while (error != GL_NO_ERROR) {
    const char* name = "Unknown error";
    switch (error) {
      case GL_INVALID_ENUM:
        name = "GL_INVALID_ENUM";
        break;
      case GL_INVALID_VALUE:
        name = "GL_INVALID_VALUE";
        break;
      case GL_INVALID_OPERATION:
        name = "GL_INVALID_OPERATION";
        break;
      case GL_STACK_OVERFLOW:
        name = "GL_STACK_OVERFLOW";
        break;
      case GL_STACK_UNDERFLOW:
        name = "GL_STACK_UNDERFLOW";
        break;
      case GL_OUT_OF_MEMORY:
        name = "GL_OUT_OF_MEMORY";
        break;
      case GL_INVALID_FRAMEBUFFER_OPERATION_EXT:
        name = "GL_INVALID_FRAMEBUFFER_OPERATION_EXT";
        break;
      case GL_TABLE_TOO_LARGE:
        name = "GL_TABLE_TOO_LARGE";
        break;
      default:
        break;
    }
    cmdPrintf("glGetError returned %s.\n", name);
    error = qgl::glGetError();
  }
}
