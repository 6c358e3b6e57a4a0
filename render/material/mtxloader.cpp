// The material language: line reading and splitting, the material, shortcut-stage and stage
// keyword tables with their handlers, and the finishing pass (bloom, sort, interaction triples).
#include "render/material/mtxloader.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/assert.h"
#include "lib/interface/cmdsystem.h"
#include "lib/interface/convarsystem.h"
#include "lib/interface/declsystem.h"
#include "lib/interface/iosystem.h"
#include "lib/interface/renderinterface.h"
#include "lib/interface/texmanager.h"
#include "lib/interface/userinterfacesystem.h"
#include "lib/tokenparser.h"
#include "render/material/expression.h"

namespace {

// Lines are cut to 511 characters plus the terminator. A single word can be as long as a whole
// line, so each argument slot in Words is a full line wide.
constexpr int kLineSize = 512;
constexpr int kKeywordSize = 32;
// Arguments after the sixteenth on a line are still read by splitLine, then dropped.
constexpr int kMaxArgs = 16;

// Image-load flags of the running parse: the material's defaults and the current stage's.
uint32_t s_defaultImageFlags = 0;
// parseBody resets s_defaultImageFlags to 0, and bare option words outside stages add to it.
// s_imageFlags starts each stage as a copy of the defaults and then takes option words met inside
// that stage, so an option line only affects map lines after it. Both are file-wide, so only one
// parse can run at a time.
uint32_t s_imageFlags = 0;

// ---------------------------------------------------------------------------------------------
// Lines and words

class LineReader {
 public:
  // A null text gives an empty range, so next returns false at once and length is ignored.
  LineReader(const char* text, int length) : text_(text), p_(text), end_(text + (text ? length : 0)) {}

  // The next line without comments; false at the end of the text. Longer lines are cut.
  bool next(char* line) {
    // A NUL byte ends the text early, even when length says more text remains.
    if (!p_ || p_ >= end_ || *p_ == '\0')
      return false;
    // The counter advances for every physical line, including lines that are all comment, so
    // checkNumbers names the right line.
    ++line_;
    int n = 0;
    bool quoted = false;
    while (p_ < end_ && *p_ != '\0' && *p_ != '\n') {
      const char c = *p_;
      // One character of lookahead, reading as NUL past the end, so a lone '/' or '*' in the last
      // byte is never taken as a comment marker.
      const char c1 = (p_ + 1 < end_) ? p_[1] : '\0';
      // inComment_ is a member rather than a local, so a block comment stays open across calls
      // until its closing marker. The loop still stops at each newline, so every line inside the
      // comment comes back empty.
      if (inComment_) {
        if (c == '*' && c1 == '/') {
          inComment_ = false;
          p_ += 2;
        } else {
          ++p_;
        }
        continue;
      }
      // Inside quotes, comment markers are kept as text, so a quoted path containing slashes
      // survives. The quoted state restarts on each line.
      if (!quoted && c == '/' && c1 == '/') {
        while (p_ < end_ && *p_ != '\0' && *p_ != '\n')
          ++p_;
        break;
      }
      if (!quoted && c == '/' && c1 == '*') {
        inComment_ = true;
        p_ += 2;
        continue;
      }
      if (c == '"')
        quoted = !quoted;
      // Characters past 511 are consumed but dropped, so the reader still moves on to the next
      // line.
      if (n < kLineSize - 1)
        line[n++] = c;
      ++p_;
    }
    // The newline is eaten here so the next call starts on the following line. A carriage return
    // before it stays in the line, and splitLine treats it as a separator.
    if (p_ < end_ && *p_ == '\n')
      ++p_;
    line[n] = '\0';
    return true;
  }

  // Warns, naming the file and line, about a number out of range on the line just read.
  void checkNumbers(const char* line) const { TokenParserSource::warnNumberRange(line, text_, line_); }

 private:
  const char* text_;
  int line_ = 0;  // of the line last read, 1 for the first
  const char* p_;
  const char* end_;
  bool inComment_ = false;
};

struct Words {
  char keyword[kKeywordSize] = {};
  char args[kMaxArgs][kLineSize] = {};
  int argc = 0;
};

// Copies at most size - 1 characters (names are cut, never overflow).
void copyCut(char* out, size_t size, const char* in) {
  // Example: size 32 and a 40-character name keep the first 31 characters.
  size_t n = std::strlen(in);
  if (n >= size)
    n = size - 1;
  std::memcpy(out, in, n);
  out[n] = '\0';
}

// Parentheses count as white space, so "(a b)" gives the words a and b. A comma is not a separator
// and stays part of its word.
bool isSeparator(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f' || c == '(' || c == ')';
}

// The first word is the keyword (31 characters at most); up to 16 further words are arguments.
// False for a line without words.
bool splitLine(const char* line, Words& words) {
  // Words is reused from line to line. Only the keyword and count are reset, so argument text past
  // argc is stale and must not be read.
  words.keyword[0] = '\0';
  words.argc = 0;
  int count = 0;
  const char* p = line;
  char word[kLineSize];
  while (*p) {
    while (*p && isSeparator(*p))
      ++p;
    if (!*p)
      break;
    int n = 0;
    // A quoted word runs to the next quote and keeps its spaces and parentheses, so rgb "sin(time)
    // * 0.5" reaches the handler as one argument. Unquoted, the same text splits into several
    // words, and stageColor reads only the first.
    if (*p == '"') {
      ++p;
      while (*p && *p != '"') {
        if (n < kLineSize - 1)
          word[n++] = *p;
        ++p;
      }
      // An unclosed quote takes the rest of the line.
      if (*p == '"')
        ++p;
    } else {
      while (*p && !isSeparator(*p)) {
        if (n < kLineSize - 1)
          word[n++] = *p;
        ++p;
      }
    }
    word[n] = '\0';
    // The first word becomes the keyword, quoted or not, and copyCut cuts it to 31 characters.
    if (count == 0) {
      copyCut(words.keyword, sizeof(words.keyword), word);
    } else if (words.argc < kMaxArgs) {
      // n is at most 511, so the word and its terminator fit in a 512-byte slot.
      std::memcpy(words.args[words.argc], word, size_t(n) + 1);
      ++words.argc;
    }
    ++count;
  }
  // A line of only separators gives false, and callers skip it.
  return count > 0;
}

// A leading '+' is skipped because from_chars rejects it. Parsing stops at the first non-digit, so
// "12abc" gives 12. Results are clamped to plus or minus 1000000000 before the conversion to int.
bool parseInt(const char* text, int* out) {
  const char* p = text;
  if (*p == '+')
    ++p;
  long long value = 0;
  auto [end, ec] = std::from_chars(p, p + std::strlen(p), value);
  // Text with no leading digits gives false and leaves *out unchanged.
  if (ec != std::errc() || end == p)
    return false;
  *out = value > 1000000000 ? 1000000000 : (value < -1000000000 ? -1000000000 : int(value));
  return true;
}

// On malformed text from_chars leaves value untouched, so bad input reads as 0.0f with no message.
// Like parseInt, it accepts a leading '+'.
float parseFloat(const char* text) {
  const char* p = text;
  if (*p == '+')
    ++p;
  float value = 0.0f;
  std::from_chars(p, p + std::strlen(p), value);
  return value;
}

// ---------------------------------------------------------------------------------------------
// Word tables

struct WordValue {
  const char* word;
  int value;
};

// Every sort word maps to a nonzero value, so lookupSort can use 0 to mean not found.
constexpr WordValue kSortWords[] = {
    {"subview", 1}, {"opaque", 2},        {"decal", 3},   {"far", 4},         {"medium", 5},
    {"close", 6},   {"almostNearest", 7}, {"nearest", 8}, {"postProcess", 9},
};

// Blend factors, compare functions and cull words.
constexpr WordValue kWords[] = {
    {"zero", 1},
    {"one", 2},
    {"src_color", 3},
    {"one_minus_src_color", 4},
    {"src_alpha", 5},
    {"one_minus_src_alpha", 6},
    {"dst_alpha", 7},
    {"one_minus_dst_alpha", 8},
    {"dst_color", 9},
    {"one_minus_dst_color", 10},
    {"never", 1},
    {"less", 2},
    {"equal", 3},
    {"lequal", 4},
    {"greater", 5},
    {"notequal", 6},
    {"gequal", 7},
    {"always", 8},
    {"none", 0},
    {"disable", 0},
    {"front", 1},
    {"back", 2},
};

// The set bits are ORed in before the clear bits are removed, so one option can switch off a bit
// that another option turned on.
struct ImageOption {
  const char* word;
  uint32_t set;
  uint32_t clear;
};

// Matched case-insensitively by applyImageOption. Entries that set and clear nothing are still
// recognised words, but they leave the flags unchanged.
constexpr ImageOption kImageOptions[] = {
    {"bumpMap", 0x10, 0},      {"diffuseMap", 0x8, 0},     {"specMap", 0x20, 0},
    {"specularmap", 0x20, 0},  {"cubeMap", 0x100, 0},      {"cameraCubeMap", 0x300, 0},
    {"nearest", 0x8000, 0},    {"clamp", 0x40, 0},         {"zeroclamp", 0xC0, 0},
    {"alphazeroclamp", 0, 0},  {"forceHighQuality", 0x6, 0}, {"uncompressed", 0, 0},
    {"highquality", 0, 0},     {"nopicmip", 0x4, 0},       {"linear", 0, 0x8000},
    {"noclamp", 0, 0x40},
};

// materialValue goes to Material::materialFlags and contentsValue to contentsFlags. One name may
// carry both.
struct SurfaceParm {
  const char* name;
  uint32_t materialValue;
  uint32_t contentsValue;
};

// Material-flag names and the contents names the world and collision read.
constexpr SurfaceParm kSurfaceParms[] = {
    {"antiportal", 0x2, 0x200000},
    {"areaportal", 0x4, 0x100000},
    {"vertexInteraction", 0x40, 0},
    {"collision", 0x100, 0x103},
    {"nosteps", 0x200, 0},
    {"nodamage", 0x400, 0},
    {"nodraw", 0x800, 0},
    {"noimpact", 0x1000, 0},
    {"nomarks", 0x2000, 0},
    {"nonsolid", 0x4000, 0},
    {"playerclip", 0x8000, 0x8},
    {"slick", 0x10000, 0},
    {"translucent", 0x20000, 0x4000},
    {"ladder", 0x100000, 0},
    {"discrete", 0x200000, 0},
    {"noShadows", 0x400000, 0},
    {"noSelfShadow", 0x800000, 0},
    {"forceOpaque", 0x2000000, 0},
    {"forceOverlay", 0x8000000, 0},
    {"forceShadow", 0x10000000, 0},
    {"trigger", 0x405800, 0x1000},
    {"water", 0, 0x4},
    {"npcclip", 0, 0x10},
    {"moveableclip", 0, 0x20},
    {"navsolid", 0, 0x800000},
};

// Linear, case-insensitive search where the first match wins. A miss returns 0 with *found false.
// Callers need found where 0 is also a real value, such as cull "none" or texGen "normal".
int lookupIn(const WordValue* table, size_t count, const char* word, bool* found) {
  for (size_t i = 0; i < count; ++i) {
    if (String::icmp(table[i].word, word) == 0) {
      *found = true;
      return table[i].value;
    }
  }
  *found = false;
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Messages

void materialLine(const Material* mtx) {
  // Printed after each error or warning so the message names the material being parsed.
  cmdPrintf("\tmaterial: %s\n", mtx->getName());
}

// Returns false so a handler can report and fail in a single return statement.
bool countError(const char* keyword, const Material* mtx) {
  cmdPrintf("ERROR: invalid parameter count for '%s'\n", keyword);
  materialLine(mtx);
  return false;
}

bool notFound(const char* kind, const char* word, const Material* mtx) {
  cmdPrintf("WARNING: %s '%s' was not found\n", kind, word);
  materialLine(mtx);
  return false;
}

// A register of 0 means the text was not a valid expression, and every handler here treats 0 as
// failure.
int expressionRegister(const char* text) {
  return registerExpression(text);
}

// ---------------------------------------------------------------------------------------------
// Stages

void releaseImage(ImageInterface*& image) {
  // The pointer is nulled even without a texture manager, so a second release of the same slot
  // does nothing.
  if (image && g_texManager)
    g_texManager->releaseImage(image);
  image = nullptr;
}

ImageInterface* findImage(const char* name, uint32_t flags) {
  // Null without a texture manager. Handlers store a null image as the stage's map without
  // complaint.
  return g_texManager ? g_texManager->findImage(name, flags) : nullptr;
}

// Releases what a stage holds and zeroes it.
void clearStage(MaterialStage& stage) {
  // Every one of the 16 slots is released, whatever imageCount says.
  for (ImageInterface*& image : stage.images)
    releaseImage(image);
  delete stage.programs;
  delete stage.glsl;
  // Zeroing after the release leaves no stale pointers. Code that moves a stage's bytes elsewhere
  // must zero the source instead of calling this, or the moved images would be released.
  std::memset(&stage, 0, sizeof(stage));
}

void initStage(MaterialStage& stage) {
  // Clearing first means reusing a slot releases whatever it held before.
  clearStage(stage);
  // Each colour channel starts as the constant register of 1.0, so a stage with no colour keywords
  // draws at full colour and alpha.
  const int one = expressionRegister("1.0");
  for (int& c : stage.color)
    c = one;
  // The default blend is source one, destination zero, so the stage replaces what lies under it.
  // The depth test is less-or-equal and the alpha test always passes.
  stage.blendSrc = kBlendOne;
  stage.blendDst = kBlendZero;
  stage.depthFunc = kCompareLessEqual;
  stage.alphaFunc = kCompareAlways;
}

MaterialProgramBlock* programBlock(MaterialStage& stage) {
  // The block is made only when a program keyword or parameter appears. Zeroed parms mean no
  // register in any slot, and -1 marks a program that was not given.
  if (!stage.programs) {
    stage.programs = new MaterialProgramBlock;
    std::memset(stage.programs, 0, sizeof(*stage.programs));
    stage.programs->vertexProgram = -1;
    stage.programs->fragmentProgram = -1;
  }
  return stage.programs;
}

MaterialGLSLBlock* glslBlock(MaterialStage& stage) {
  // Same lazy pattern: every uniform name is empty, so every slot is free, and no program is set.
  if (!stage.glsl) {
    stage.glsl = new MaterialGLSLBlock;
    std::memset(stage.glsl, 0, sizeof(*stage.glsl));
    stage.glsl->program = -1;
  }
  return stage.glsl;
}

ShaderInterface* shaders() {
  // Null without a render interface. Program keywords then store -1 and do not note the material.
  return g_renderInterface ? g_renderInterface->getShaderInterface() : nullptr;
}

// Turns the stage's class flags into image-load flags, so the image of a bump stage loads as a
// bump image. stageMap and stageVideoMap OR these into their load flags.
uint32_t classBits(const MaterialStage& stage) {
  uint32_t bits = 0;
  if (stage.flags & kStageBump)
    bits |= kImageBump;
  if (stage.flags & kStageDiffuse)
    bits |= kImageDiffuse;
  if (stage.flags & kStageSpecular)
    bits |= kImageSpecular;
  return bits;
}

bool showsImage(const MaterialStage& stage, const char* name) {
  // Case-insensitive match on image 0's name. False when the stage has no image.
  return stage.images[0] && String::icmp(stage.images[0]->name, name) == 0;
}

// Holds what a stage handler needs: the material for messages and material-wide flags, the stage
// being built, and the split line.
struct StageContext {
  Material* mtx;
  MaterialStage* stage;
  const Words* words;
};

using StageHandler = bool (*)(StageContext& c);

// Used by keywords whose whole effect is the flags in their table entry.
bool stageNothing(StageContext&) {
  return true;
}

// One handler serves all four program keywords and tells them apart by the keyword.
bool stageProgram(StageContext& c) {
  const Words& w = *c.words;
  if (w.argc < 1)
    return countError(w.keyword, c.mtx);
  ShaderInterface* si = shaders();
  const char* name = w.args[0];
  // glslProgram loads into the GLSL block. A failed load keeps -1 and notes the material so it can
  // be parsed again.
  if (String::icmp(w.keyword, "glslProgram") == 0) {
    glslBlock(*c.stage)->program = si ? si->loadGLSLProgram(name) : -1;
    if (si && glslBlock(*c.stage)->program < 0)
      noteMaterialProgramMissing(c.mtx);
    return true;
  }
  MaterialProgramBlock* block = programBlock(*c.stage);
  // Both tests are negative. "vertexProgram" loads only a vertex program, "fragmentProgram" loads
  // only a fragment program, and "program" loads both from the same name.
  const bool vertex = String::icmp(w.keyword, "fragmentProgram") != 0;
  const bool fragment = String::icmp(w.keyword, "vertexProgram") != 0;
  if (vertex)
    block->vertexProgram = si ? si->loadVertexProgram(name) : -1;
  if (fragment)
    block->fragmentProgram = si ? si->loadFragmentProgram(name) : -1;
  // The stage keeps -1 for a program that failed; "reloadARBprograms" parses it again.
  if (si && ((vertex && block->vertexProgram < 0) || (fragment && block->fragmentProgram < 0)))
    noteMaterialProgramMissing(c.mtx);
  return true;
}

// Example: "fragmentParm 1 a b" writes parms[3] = {reg(a), reg(b), 0, 0}.
bool stageProgramParm(StageContext& c) {
  const Words& w = *c.words;
  int index = -1;
  if (w.argc < 2 || !parseInt(w.args[0], &index))
    return countError(w.keyword, c.mtx);
  if (index < 0 || index > 1) {
    cmdPrintf("ERROR: invalid program parameter index %d for '%s' (0 or 1)\n", index, w.keyword);
    materialLine(c.mtx);
    return false;
  }
  // argc includes the index, so more than five arguments means more than four expressions.
  if (w.argc > 5) {
    cmdPrintf("ERROR: more than four expressions for '%s'\n", w.keyword);
    materialLine(c.mtx);
    return false;
  }
  const int slot = String::icmp(w.keyword, "fragmentParm") == 0 ? index + 2 : index;
  MaterialProgramBlock* block = programBlock(*c.stage);
  // Registers are gathered locally and copied only when all are valid, so a bad expression leaves
  // the slot's previous row untouched. With fewer than four expressions, the rest stay 0.
  int regs[4] = {};
  for (int i = 1; i < w.argc; ++i) {
    regs[i - 1] = expressionRegister(w.args[i]);
    if (!regs[i - 1]) {
      cmdPrintf("ERROR: invalid expression (%s) for '%s'\n", w.args[i], w.keyword);
      materialLine(c.mtx);
      return false;
    }
  }
  std::memcpy(block->parms[slot], regs, sizeof(regs));
  return true;
}

// Sets a named GLSL uniform. Repeating a name overwrites that name's slot instead of taking a new
// one.
bool stageShaderParm(StageContext& c) {
  const Words& w = *c.words;
  if (w.argc < 1)
    return countError(w.keyword, c.mtx);
  MaterialGLSLBlock* block = glslBlock(*c.stage);
  MaterialGLSLUniform* target = nullptr;
  char name[32];
  // Names are cut to 31 characters before matching, so two names that differ only after that point
  // share a slot.
  copyCut(name, sizeof(name), w.args[0]);
  for (MaterialGLSLUniform& u : block->uniforms)
    if (u.name[0] && String::icmp(u.name, name) == 0) {
      target = &u;
      break;
    }
  if (!target)
    for (MaterialGLSLUniform& u : block->uniforms)
      if (!u.name[0]) {
        target = &u;
        break;
      }
  if (!target) {
    cmdPrintf("ERROR: more than %d shader parameters\n", kMaterialMaxUniforms);
    materialLine(c.mtx);
    return false;
  }
  int reg = 0;
  // With no expression, the uniform is stored with register 0, meaning none.
  if (w.argc > 1) {
    reg = expressionRegister(w.args[1]);
    if (!reg) {
      cmdPrintf("ERROR: invalid expression (%s) for '%s'\n", w.args[1], w.keyword);
      materialLine(c.mtx);
      return false;
    }
  }
  // The slot is claimed only here, after the expression is checked, so a failed line leaves it
  // free.
  std::memcpy(target->name, name, sizeof(name));
  target->reg = reg;
  return true;
}

// fragmentMap name [options] image / shaderTexture unit [options] image.
bool stageNamedMap(StageContext& c) {
  const Words& w = *c.words;
  if (w.argc < 2)
    return countError(w.keyword, c.mtx);
  MaterialStage& stage = *c.stage;
  int slot = -1;
  // One byte shorter than an imageNames entry, so the later copy of all 31 bytes always carries a
  // terminator.
  char name[31];
  copyCut(name, sizeof(name), w.args[0]);
  // For shaderTexture the first argument is the unit number itself, and that same text is stored
  // as the slot's name.
  if (String::icmp(w.keyword, "shaderTexture") == 0) {
    if (!parseInt(w.args[0], &slot) || slot < 0 || slot >= kMaterialMaxStageImages) {
      cmdPrintf("ERROR: texture unit '%s' outside 0..%d\n", w.args[0], kMaterialMaxStageImages - 1);
      materialLine(c.mtx);
      return false;
    }
  } else {
    // fragmentMap reuses the slot that already has the same name, so a repeated name replaces that
    // slot's image.
    for (int i = 0; i < kMaterialMaxStageImages && slot < 0; ++i)
      if (stage.imageNames[i][0] && String::icmp(stage.imageNames[i], name) == 0)
        slot = i;
    // Otherwise the first slot with neither a name nor an image is used. After "map", slot 0 holds
    // an image and is skipped.
    for (int i = 0; i < kMaterialMaxStageImages && slot < 0; ++i)
      if (!stage.imageNames[i][0] && !stage.images[i])
        slot = i;
    if (slot < 0) {
      cmdPrintf("ERROR: more than %d images in a stage\n", kMaterialMaxStageImages);
      materialLine(c.mtx);
      return false;
    }
  }
  // Starts from the material's default flags, not the stage's running flags, so option lines
  // inside the stage do not reach named maps. Words between the first and last argument add
  // options, and the last argument is the image.
  uint32_t flags = s_defaultImageFlags;
  for (int i = 1; i < w.argc - 1; ++i)
    MtxLoader::applyImageOption(w.args[i], &flags);
  // A reused slot's old image is released before the new one is looked up.
  releaseImage(stage.images[slot]);
  std::memcpy(stage.imageNames[slot], name, sizeof(name));
  stage.images[slot] = findImage(w.args[w.argc - 1], flags);
  // imageCount is one past the highest slot used, so slots below it may be empty.
  if (stage.imageCount < slot + 1)
    stage.imageCount = slot + 1;
  return true;
}

bool stagePolygonOffset(StageContext& c) {
  if (c.words->argc != 1) {
    printWarning("(pMtx != NULL) && (argc == 1) && \"MtxLoader::parsePrivatePolygonOffset\"", __FILE__, __LINE__);
    return false;
  }
  // A malformed number gives 0.
  c.stage->polygonOffset = parseFloat(c.words->args[0]);
  return true;
}

// Takes ownership of image and releases whatever was in slot 0. It always returns true so handlers
// can return its result.
bool setImage0(MaterialStage& stage, ImageInterface* image) {
  releaseImage(stage.images[0]);
  stage.images[0] = image;
  if (stage.imageCount < 1)
    stage.imageCount = 1;
  return true;
}

// "map" and the class maps: image 0 with the current flags and the stage's class bits.
bool stageMap(StageContext& c) {
  if (c.words->argc != 1) {
    printWarning("(pMtx != NULL) && (argc == 1) && \"MtxLoader::parseTexMap\"", __FILE__, __LINE__);
    return false;
  }
  // classBits sees the stage's class because stageLine ORs the keyword's table flags in before
  // this handler runs. Example: "bumpmap" sets kStageBump, so its image loads with kImageBump.
  uint32_t flags = s_imageFlags | classBits(*c.stage);
  if (String::icmp(c.words->keyword, "cubeMap") == 0)
    flags |= kImageCube;
  else if (String::icmp(c.words->keyword, "cameraCubeMap") == 0)
    flags |= kImageCameraCube;
  return setImage0(*c.stage, findImage(c.words->args[0], flags));
}

bool stageVideoMap(StageContext& c) {
  const Words& w = *c.words;
  if (w.argc < 1)
    return countError(w.keyword, c.mtx);
  // Video maps always add the fixed extra bits shown here to the stage's flags.
  uint32_t flags = s_imageFlags | classBits(*c.stage) | 0x6;
  int loop = 0;
  // "loop" may appear anywhere before the last word. The last word is the file, and the other
  // words are image options.
  for (int i = 0; i < w.argc - 1; ++i) {
    if (String::icmp(w.args[i], "loop") == 0)
      loop = 1;
    else
      MtxLoader::applyImageOption(w.args[i], &flags);
  }
  ImageInterface* image = findImage(w.args[w.argc - 1], flags);
  setImage0(*c.stage, image);
  if (image) {
    // Looping is set only when an image was found. A null image keeps the video flag.
    image->setLoop(loop);
    if (image->flags & kImageGenerated)  // missing file: a still image, not a video
      c.stage->flags &= ~uint32_t(kStageVideo);
  }
  return true;
}

bool stageRenderMap(StageContext& c) {
  const Words& w = *c.words;
  int width = 0, height = 0;
  if (w.argc < 2 || !parseInt(w.args[0], &width) || !parseInt(w.args[1], &height))
    return countError(w.keyword, c.mtx);
  // Sizes are scaled from a 640 by 480 base to the current view size, which defaults to 800 by
  // 600. Example: width 256 at view width 800 scales to 320, and renderMapSize turns that into
  // 256.
  const int x = MtxLoader::renderMapSize(width, conVarInt("r_viewwidth", 800), 640);
  const int y = MtxLoader::renderMapSize(height, conVarInt("r_viewheight", 600), 480);
  // An optional third argument is passed on as the image's name. Without a texture manager, the
  // stage gets no image.
  ImageInterface* image =
      g_texManager ? g_texManager->createRGBImage(x, y, s_imageFlags, w.argc > 2 ? w.args[2] : nullptr) : nullptr;
  setImage0(*c.stage, image);
  if (String::icmp(w.keyword, "mirrorRenderMap") == 0)
    c.stage->texGen = kTexGenView;
  return true;
}

bool stageColor(StageContext& c) {
  const Words& w = *c.words;
  if (w.argc < 1)
    return countError(w.keyword, c.mtx);
  // The expression is checked before any channel changes, so a bad one leaves the colour as it
  // was.
  const int reg = expressionRegister(w.args[0]);
  if (!reg) {
    cmdPrintf("ERROR: invalid expression (%s) for '%s'\n", w.args[0], w.keyword);
    materialLine(c.mtx);
    return false;
  }
  int* color = c.stage->color;
  const char* k = w.keyword;
  if (String::icmp(k, "rgb") == 0) {
    color[0] = color[1] = color[2] = reg;
  } else if (String::icmp(k, "rgba") == 0) {
    color[0] = color[1] = color[2] = color[3] = reg;
  } else if (String::icmp(k, "red") == 0) {
    color[0] = reg;
  } else if (String::icmp(k, "green") == 0) {
    color[1] = reg;
  } else if (String::icmp(k, "blue") == 0) {
    color[2] = reg;
  } else {
    // Among the table's keywords, only "alpha" reaches this branch.
    color[3] = reg;
  }
  return true;
}

bool stageColored(StageContext& c) {
  // Entity parameters 0 to 2 drive red, green and blue. Alpha keeps its current register.
  c.stage->color[0] = expressionRegister("parm0");
  c.stage->color[1] = expressionRegister("parm1");
  c.stage->color[2] = expressionRegister("parm2");
  return true;
}

bool stageVertexColor(StageContext& c) {
  c.stage->vertexColor = 1;
  return true;
}

// The keyword itself is the modifier type, and its arguments are the expressions.
bool stageTexMod(StageContext& c) {
  const Words& w = *c.words;
  static constexpr WordValue kTypes[] = {
      {"translate", kTexModTranslate}, {"centerScale", kTexModCenterScale}, {"scale", kTexModScale},
      {"shear", kTexModShear},         {"rotate", kTexModRotate},
  };
  if (w.argc < 1) {
    cmdPrintf("MtxLoader::parseTCMod - invalid parameters for func '%s' (argc = %d)\n", w.keyword, w.argc);
    materialLine(c.mtx);
    return false;
  }
  bool found = false;
  // kTypes lists the same five words that the stage table routes here, so the two lists must be
  // changed together.
  const int type = lookupIn(kTypes, sizeof(kTypes) / sizeof(kTypes[0]), w.keyword, &found);
  if (!found) {
    cmdPrintf("MtxLoader::parseTCMod - invalid type (%s)\n", w.keyword);
    materialLine(c.mtx);
    return false;
  }
  MaterialStage& stage = *c.stage;
  // A stage holds at most eight modifiers, and a ninth fails the parse.
  if (stage.texModCount >= kMaterialMaxTexMods) {
    cmdPrintf("ERROR: more than %d texture-coordinate modifiers in a stage\n", kMaterialMaxTexMods);
    materialLine(c.mtx);
    return false;
  }
  MaterialTexMod mod = {};
  mod.type = type;
  // Up to four expressions are kept. Extra ones are ignored, and missing ones stay 0.
  for (int i = 0; i < w.argc && i < 4; ++i) {
    mod.registers[i] = expressionRegister(w.args[i]);
    if (!mod.registers[i]) {
      cmdPrintf("MtxLoader::parseTCMod - invalid expression (%s)\n", w.args[i]);
      materialLine(c.mtx);
      return false;
    }
  }
  // Modifiers are stored in the order written.
  stage.texMods[stage.texModCount++] = mod;
  return true;
}

bool stageBlendFunc(StageContext& c) {
  const Words& w = *c.words;
  MaterialStage& stage = *c.stage;
  int src = 0, dst = 0;
  // A single argument is a named mode. "blend" is source alpha over one minus source alpha, "add"
  // is one plus one, and "filter" or "modulate" multiplies by the destination colour.
  if (w.argc == 1) {
    const char* mode = w.args[0];
    if (String::icmp(mode, "blend") == 0) {
      src = kBlendSrcAlpha;
      dst = kBlendOneMinusSrcAlpha;
    } else if (String::icmp(mode, "add") == 0) {
      src = dst = kBlendOne;
    } else if (String::icmp(mode, "filter") == 0 || String::icmp(mode, "modulate") == 0) {
      src = kBlendDstColor;
      dst = kBlendZero;
    } else if (String::icmp(mode, "none") == 0) {
      src = kBlendOne;
      dst = kBlendZero;
    }
  } else if (w.argc == 2) {
    bool found1 = false, found2 = false;
    // Two arguments are looked up only in the first ten kWords entries, the blend factors, so a
    // compare or cull word fails here.
    src = lookupIn(kWords, 10, w.args[0], &found1);
    dst = lookupIn(kWords, 10, w.args[1], &found2);
    if (!found1 || !found2)
      src = dst = 0;
  }
  // Every blend word maps to a nonzero value, so 0 means an unknown word or a wrong argument
  // count. The stage then falls back to replace and the parse fails.
  if (!src || !dst) {
    stage.blendSrc = kBlendOne;
    stage.blendDst = kBlendZero;
    cmdPrintf("ERROR: invalid blendfunc\n");
    materialLine(c.mtx);
    return false;
  }
  stage.blendSrc = src;
  stage.blendDst = dst;
  // Any stage that reads destination alpha sets the global flag. Nothing in this file clears it.
  if (src == kBlendDstAlpha || src == kBlendOneMinusDstAlpha || dst == kBlendDstAlpha ||
      dst == kBlendOneMinusDstAlpha)
    g_materialReadsDestinationAlpha = true;
  return true;
}

// Always fails, so a material using blendfactor does not parse. The keyword's stage flag is still
// set before this runs.
bool stageBlendFactor(StageContext& c) {
  cmdPrintf("ERROR: blendfactor is not supported\n");
  materialLine(c.mtx);
  return false;
}

bool stageTexGen(StageContext& c) {
  const Words& w = *c.words;
  if (w.argc != 1)
    return countError(w.keyword, c.mtx);
  static constexpr WordValue kGens[] = {
      {"normal", kTexGenNormal}, {"reflect", kTexGenReflect}, {"skybox", kTexGenSkybox}, {"view", kTexGenView}};
  bool found = false;
  const int gen = lookupIn(kGens, 4, w.args[0], &found);
  if (!found)
    return notFound("texGen", w.args[0], c.mtx);
  c.stage->texGen = gen;
  // A skybox stage also marks the whole material with the skybox flag.
  if (gen == kTexGenSkybox)
    c.mtx->materialFlags |= kMaterialSkybox;
  return true;
}

// kWords entries 10 to 17 are the compare functions, from never (1) to always (8).
int compareWord(const char* word, bool* found) {
  const int value = lookupIn(kWords + 10, 8, word, found);
  return value;
}

bool stageDepthFunc(StageContext& c) {
  const Words& w = *c.words;
  if (w.argc != 1)
    return countError(w.keyword, c.mtx);
  bool found = false;
  const int func = compareWord(w.args[0], &found);
  if (!found)
    return notFound("compare function", w.args[0], c.mtx);
  c.stage->depthFunc = func;
  return true;
}

bool stageAlphaFunc(StageContext& c) {
  const Words& w = *c.words;
  if (w.argc < 1 || w.argc > 2)
    return countError(w.keyword, c.mtx);
  bool found = false;
  const int func = compareWord(w.args[0], &found);
  if (!found)
    return notFound("compare function", w.args[0], c.mtx);
  // Only never and always may omit the reference. They then get the register of 0.001.
  if (w.argc == 1 && func != kCompareNever && func != kCompareAlways) {
    cmdPrintf("ERROR: alphaFunc %s needs a reference value\n", w.args[0]);
    materialLine(c.mtx);
    return false;
  }
  const int reg = expressionRegister(w.argc == 2 ? w.args[1] : "0.001");
  if (!reg) {
    cmdPrintf("ERROR: invalid expression (%s) for '%s'\n", w.args[1], w.keyword);
    materialLine(c.mtx);
    return false;
  }
  // The function and reference are stored only after both are valid.
  c.stage->alphaFunc = func;
  c.stage->alphaRef = reg;
  return true;
}

// The entry's flags are ORed into the stage before its handler runs, even when the handler then
// fails.
struct StageKeyword {
  const char* keyword;
  uint32_t flags;
  StageHandler handler;
};

// Matched case-insensitively, first entry first. Stage keywords win over image options, so
// "cubeMap" in a stage is a map line and not the image option of the same name.
constexpr StageKeyword kStageKeywords[] = {
    {"lightInteraction", kStageLightInteraction, stageNothing},
    {"vertexProgram", kStageProgram, stageProgram},
    {"fragmentProgram", kStageProgram, stageProgram},
    {"glslProgram", kStageProgram, stageProgram},
    {"program", kStageProgram, stageProgram},
    {"vertexParm", 0, stageProgramParm},
    {"fragmentParm", 0, stageProgramParm},
    {"shaderParm", 0, stageShaderParm},
    {"fragmentMap", 0, stageNamedMap},
    {"shaderTexture", 0, stageNamedMap},
    {"privatePolygonOffset", 0, stagePolygonOffset},
    {"map", 0, stageMap},
    {"diffusemap", kStageDiffuse, stageMap},
    {"bumpmap", kStageBump | kStageMaskDepth, stageMap},
    {"specmap", kStageSpecular, stageMap},
    {"specularmap", kStageSpecular, stageMap},
    {"bloommap", kStageBloom, stageMap},
    {"videoMap", kStageVideo, stageVideoMap},
    {"cubeMap", 0, stageMap},
    {"cameraCubeMap", 0, stageMap},
    {"mirrorRenderMap", kStageMirror | kStageRenderMap, stageRenderMap},
    {"refractRenderMap", kStageVideo | kStageRenderMap, stageRenderMap},
    {"remoteRenderMap", kStageRenderMap, stageRenderMap},
    {"maskRed", kStageMaskRed, stageNothing},
    {"maskBlue", kStageMaskBlue, stageNothing},
    {"maskGreen", kStageMaskGreen, stageNothing},
    {"maskAlpha", kStageMaskAlpha, stageNothing},
    {"maskColor", kStageMaskRed | kStageMaskBlue | kStageMaskGreen, stageNothing},
    {"maskDepth", kStageMaskDepth, stageNothing},
    {"rgb", 0, stageColor},
    {"rgba", 0, stageColor},
    {"red", 0, stageColor},
    {"green", 0, stageColor},
    {"blue", 0, stageColor},
    {"alpha", 0, stageColor},
    {"colored", 0, stageColored},
    {"vertexColor", 0, stageVertexColor},
    {"translate", 0, stageTexMod},
    {"scale", 0, stageTexMod},
    {"centerScale", 0, stageTexMod},
    {"shear", 0, stageTexMod},
    {"rotate", 0, stageTexMod},
    {"blendfunc", kStageBlendFuncGiven, stageBlendFunc},
    {"blendfactor", kStageBlendFactor, stageBlendFactor},
    {"texGen", 0, stageTexGen},
    {"depthFunc", kStageDepthFuncGiven, stageDepthFunc},
    {"alphaFunc", kStageAlphaFuncGiven, stageAlphaFunc},
    {"depthWrite", kStageDepthWrite, stageNothing},
};

// Linear search over kStageKeywords. Returns null for an unknown word.
const StageKeyword* findStageKeyword(const char* keyword) {
  for (const StageKeyword& k : kStageKeywords)
    if (String::icmp(k.keyword, keyword) == 0)
      return &k;
  return nullptr;
}

// Runs one stage line; false when its handler fails.
bool stageLine(Material* mtx, MaterialStage& stage, const Words& words) {
  if (const StageKeyword* k = findStageKeyword(words.keyword)) {
    stage.flags |= k->flags;
    StageContext c{mtx, &stage, &words};
    return k->handler(c);
  }
  // An unknown word is applied to s_imageFlags, which affects map lines later in the same stage. A
  // word that is not an image option is dropped silently.
  MtxLoader::applyImageOption(words.keyword, &s_imageFlags);  // anything else is ignored
  return true;
}

bool tooManyStages(Material* mtx) {
  cmdPrintf("ERROR: more than %d stages\n", kMaterialMaxStages);
  materialLine(mtx);
  return false;
}

// After a "{" line: reads the stage up to its "}".
bool parseStage(Material* mtx, LineReader& reader) {
  // Reset before the stage-count check so image options never carry from one stage into the next.
  s_imageFlags = s_defaultImageFlags;
  if (mtx->stageCount >= kMaterialMaxStages)
    return tooManyStages(mtx);
  MaterialStage& stage = mtx->stages[mtx->stageCount];
  // The stage is built in the slot just past the count and is counted only at the end.
  initStage(stage);
  char line[kLineSize];
  Words words;
  while (reader.next(line)) {
    // Any '}' ends the stage and the whole line is dropped, so a keyword written before the brace
    // on that line is not read.
    if (std::strchr(line, '}'))
      break;
    if (!splitLine(line, words))
      continue;
    reader.checkNumbers(line);
    // A failing stage line aborts the whole parse and leaves the stage uncounted.
    if (!stageLine(mtx, stage, words))
      return false;
  }
  ++mtx->stageCount;  // a text that ends inside a stage still counts it
  return true;
}

// Builds a whole stage from one material-level line such as "diffusemap image". The white image is
// a placeholder that the handler's setImage0 releases and replaces.
bool parseShortcutStage(Material* mtx, const Words& words, uint32_t stageFlags) {
  ImageInterface* white = findImage("_white", 0);
  // With countIt false the stage sits uncounted at the end until its handler succeeds, so a
  // failure leaves the count unchanged.
  if (!MtxLoader::insertStage(mtx, mtx->stageCount, white, false))
    return tooManyStages(mtx);
  MaterialStage& stage = mtx->stages[mtx->stageCount];
  stage.flags |= stageFlags;
  s_imageFlags = s_defaultImageFlags;
  // The handler comes from the stage table under the same keyword. Only the shortcut's own flags
  // are ORed in here, not the stage table's.
  const StageKeyword* k = findStageKeyword(words.keyword);
  StageContext c{mtx, &stage, &words};
  if (!k || !k->handler(c))
    return false;
  ++mtx->stageCount;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Material keywords

using MaterialHandler = bool (*)(Material* mtx, const Words& w);

bool mtxNothing(Material*, const Words&) {
  return true;
}

// Resolves a surface-type name to its index among the keys of the "suface_type_names" entity
// definition.
bool mtxSurfaceType(Material* mtx, const Words& w) {
  // A bare word on its own line comes here as the keyword itself.
  const bool bare = String::icmp(w.keyword, "surfaceType") != 0;
  if (!bare && w.argc < 1) {
    cmdPrintf("ERROR: invalid parameter count for '%s'\n", w.keyword);
    return false;
  }
  const char* name = bare ? w.keyword : w.args[0];
  DeclResource* found = g_declSystem ? g_declSystem->findType(kDeclEntityDef, "suface_type_names", false) : nullptr;
  const DeclEntityDef* def = static_cast<const DeclEntityDef*>(found);
  // A definition that exists but is unparsed counts as absent.
  if (!def || def->getState() == kDeclUnparsed) {
    cmdPrintf("ERROR: 'suface_type_names' was not found\n");
    return false;
  }
  // Example: keys "none", "metal", "stone" give "stone" the index 2, so dictionary order decides
  // the number.
  for (int i = 0; i < def->dict.num(); ++i) {
    if (String::icmp(def->dict.keyAt(i), name) == 0) {
      mtx->surfaceType = i;
      return true;
    }
  }
  // An unknown name resets the type to 0 and fails the parse.
  mtx->surfaceType = 0;
  cmdPrintf("ERROR: %s was not found as a valid surface type\n", name);
  return false;
}

bool mtxGuiSurf(Material* mtx, const Words& w) {
  if (w.argc < 1) {
    cmdPrintf("ERROR: invalid parameter count for '%s'(%d)\n", w.keyword, w.argc);
    return false;
  }
  const char* arg = w.args[0];
  // Case-insensitive prefix, with the number read from the text after "entity". Example: "entity2"
  // sets 1, a bare "entity" sets 0, and "entity9" is clamped to 2.
  if (String::icmpn(arg, "entity", 6) == 0) {
    int n = 0;
    parseInt(arg + 6, &n);
    int entity = n - 1;
    mtx->guiEntity = entity < 0 ? 0 : (entity > 2 ? 2 : entity);
    return true;
  }
  // Any other argument names a GUI file, which must exist.
  if (!g_ioSystem || !g_ioSystem->fileExists(arg)) {
    cmdPrintf("ERROR: gui '%s' was not found\n", arg);
    materialLine(mtx);
    return false;
  }
  // An interface the manager already holds; the material never owns it.
  mtx->gui = g_uiSystem ? g_uiSystem->findGui(arg, false, false) : nullptr;
  return true;
}

bool mtxCull(Material* mtx, const Words& w) {
  if (w.argc != 1)
    return countError(w.keyword, mtx);
  bool found = false;
  // kWords entries 18 to 21: "none" and "disable" give 0, "front" gives 1, "back" gives 2.
  const int value = lookupIn(kWords + 18, 4, w.args[0], &found);
  if (!found)
    return notFound("cull", w.args[0], mtx);
  mtx->cull = value;
  // A two-sided material also casts no shadows, the same as twoSided.
  if (value == kCullNone)
    mtx->materialFlags |= kMaterialNoShadows;
  return true;
}

bool mtxTwoSided(Material* mtx, const Words&) {
  mtx->cull = kCullNone;
  mtx->materialFlags |= kMaterialNoShadows;
  return true;
}

bool mtxDeform(Material* mtx, const Words& w) {
  static constexpr WordValue kDeforms[] = {
      {"none", kDeformNone},     {"sprite", kDeformSprite}, {"sprite2", kDeformSprite2}, {"flare", kDeformFlare},     {"expand", kDeformExpand},
      {"move", kDeformMove},     {"eyeball", kDeformEyeball}, {"turbulent", kDeformTurbulent},
  };
  if (w.argc < 1)
    return countError(w.keyword, mtx);
  bool found = false;
  const int type = lookupIn(kDeforms, sizeof(kDeforms) / sizeof(kDeforms[0]), w.args[0], &found);
  if (!found)
    return notFound("deform", w.args[0], mtx);
  mtx->deformType = type;
  int first = 1;
  // These three types start with registers 0 to 2 set to the constant 0. A missing expression is
  // only warned about and does not fail the parse.
  if (type == kDeformFlare || type == kDeformExpand || type == kDeformMove) {
    const int zero = expressionRegister("0");
    mtx->deformRegisters[0] = mtx->deformRegisters[1] = mtx->deformRegisters[2] = zero;
    if (w.argc < 2) {
      cmdPrintf("MtxLoader::parseDeform - invalid parameter count (%d)\n", w.argc);
      materialLine(mtx);
    }
  } else if (type == kDeformTurbulent) {
    // Turbulent needs exactly four arguments: the table name, then three expressions.
    if (w.argc != 5) {
      cmdPrintf("MtxLoader::parseDeform:MTX_DFRM_TURB - invalid parameter count (%d)\n", w.argc);
      materialLine(mtx);
      return false;
    }
    mtx->deformTable = g_declSystem ? g_declSystem->findTable(w.args[1], true) : nullptr;
    first = 2;
  }
  // Expressions fill registers from 0 upward. They start after the type word, or after the table
  // name for turbulent, and at most four are kept.
  for (int i = first, r = 0; i < w.argc && r < 4; ++i, ++r) {
    const int reg = expressionRegister(w.args[i]);
    if (!reg) {
      cmdPrintf("MtxLoader::parseDeform:MTX_DFRM_TURB - invalid expression (%s)\n", w.args[i]);
      materialLine(mtx);
      return false;
    }
    mtx->deformRegisters[r] = reg;
  }
  // Example: "deform expand 2" has argc 2, so register 0 is copied into registers 1 and 2.
  if (type == kDeformExpand && w.argc == 2)
    mtx->deformRegisters[1] = mtx->deformRegisters[2] = mtx->deformRegisters[0];
  return true;
}

bool mtxPolygonOffset(Material* mtx, const Words& w) {
  // A missing or malformed value gives 0.
  mtx->polygonOffset = w.argc > 0 ? parseFloat(w.args[0]) : 0.0f;
  return true;
}

bool mtxSort(Material* mtx, const Words& w) {
  if (w.argc != 1)
    return countError(w.keyword, mtx);
  const int value = MtxLoader::lookupSort(w.args[0]);
  // No sort word maps to 0, so 0 means an unknown word.
  if (!value)
    return notFound("sort", w.args[0], mtx);
  mtx->sort = value;
  return true;
}

bool mtxSurfaceParm(Material* mtx, const Words& w) {
  if (w.argc != 1)
    return countError(w.keyword, mtx);
  uint32_t materialValue = 0, contentsValue = 0;
  if (!MtxLoader::lookupSurfaceParm(w.args[0], &materialValue, &contentsValue))
    return notFound("surfaceparm", w.args[0], mtx);
  // Flags only accumulate. Nothing here clears a bit set earlier.
  mtx->materialFlags |= materialValue;
  mtx->contentsFlags |= contentsValue;
  return true;
}

bool mtxFalloff(Material* mtx, const Words& w) {
  if (w.argc != 1)
    return countError(w.keyword, mtx);
  // The earlier image is released first, so a repeated keyword replaces it. The new image loads
  // with fixed flags, whatever the option words say.
  releaseImage(mtx->falloffImage);
  mtx->falloffImage = findImage(w.args[0], 0x46);
  return true;
}

bool mtxSubdivide(Material* mtx, const Words& w) {
  if (w.argc != 1)
    return countError(w.keyword, mtx);
  mtx->subdivide = parseFloat(w.args[0]);
  return true;
}

struct MaterialKeyword {
  const char* keyword;
  uint32_t extraFlags;
  MaterialHandler handler;
};

// Checked after surface-parameter names. An entry's extraFlags are set before its handler runs,
// even if the handler fails.
constexpr MaterialKeyword kMaterialKeywords[] = {
    {"surfaceType", 0, mtxSurfaceType},
    {"guiSurf", 0, mtxGuiSurf},
    {"cull", 0, mtxCull},
    {"twoSided", 0, mtxTwoSided},
    {"deform", 0, mtxDeform},
    {"polygonOffset", 0, mtxPolygonOffset},
    {"sort", kExtraSortGiven, mtxSort},
    {"surfaceparm", 0, mtxSurfaceParm},
    {"postLighting", kExtraPostLighting, mtxNothing},
    {"nolightmap", kExtraNoLightmap, mtxNothing},
    {"lightFalloffImage", 0, mtxFalloff},
    {"blendLight", kExtraBlendLight, mtxNothing},
    {"subdivide", 0, mtxSubdivide},
};

struct ShortcutStage {
  const char* keyword;
  uint32_t flags;
};

// These words build a whole stage from one material-level line. Their flags match the stage-table
// entries of the same words.
constexpr ShortcutStage kShortcutStages[] = {
    {"bumpmap", kStageBump | kStageMaskDepth},
    {"diffusemap", kStageDiffuse},
    {"specmap", kStageSpecular},
    {"specularmap", kStageSpecular},
    {"bloommap", kStageBloom},
    {"videoMap", kStageVideo},
};

bool anyStageHas(const Material* mtx, uint32_t flags) {
  for (int i = 0; i < mtx->stageCount; ++i)
    if (mtx->stages[i].flags & flags)
      return true;
  return false;
}

// Removes stage index (its contents already moved elsewhere or released).
void removeStage(Material* mtx, int index) {
  // Shifts later stages down by a byte copy, then zeroes the freed last slot so no pointer is held
  // by two slots.
  for (int i = index; i < mtx->stageCount - 1; ++i)
    mtx->stages[i] = mtx->stages[i + 1];
  std::memset(&mtx->stages[mtx->stageCount - 1], 0, sizeof(MaterialStage));
  --mtx->stageCount;
}

void swapStages(Material* mtx, int a, int b) {
  if (a == b)
    return;
  // The whole-struct swap moves image and block pointers together with their stage, so ownership
  // moves too.
  MaterialStage t = mtx->stages[a];
  mtx->stages[a] = mtx->stages[b];
  mtx->stages[b] = t;
}

// The first stage with flag at or after from, or -1.
int firstWith(const Material* mtx, int from, uint32_t flag) {
  for (int i = from; i < mtx->stageCount; ++i)
    if (mtx->stages[i].flags & flag)
      return i;
  return -1;
}

// Puts a stage of class flag at index: swapped in from later, else a built-in image inserted.
// False when a stage cannot be inserted (8 stages).
bool placeClass(Material* mtx, int index, uint32_t flag, const char* fallback) {
  // A stage of the class is already in place, so nothing changes.
  if (index < mtx->stageCount && (mtx->stages[index].flags & flag))
    return true;
  // A later stage of the class is swapped forward. It may be taken from what would have been a
  // later group.
  const int found = firstWith(mtx, index, flag);
  if (found >= 0) {
    swapStages(mtx, index, found);
    return true;
  }
  // Otherwise a new stage showing the fallback image is inserted at index, pushing the rest back
  // by one.
  if (!MtxLoader::insertStage(mtx, index, findImage(fallback, 0), true))
    return false;
  mtx->stages[index].flags |= flag;
  return true;
}

// Arranges each run of interaction stages as bump, diffuse, specular, filling gaps with built-in
// images. Each group then gets one alpha test and one depth test.
void groupInteractions(Material* mtx) {
  int o = 0;
  while (o < mtx->stageCount) {
    // Finds the next stage from o that carries any interaction class.
    const int open = [&] {
      for (int i = o; i < mtx->stageCount; ++i)
        if (mtx->stages[i].flags & (kStageBump | kStageDiffuse | kStageSpecular))
          return i;
      return -1;
    }();
    if (open < 0)
      return;
    // Example: stages [diffuse, specular] get a "_flatbump" stage inserted at 0, leaving diffuse
    // at 1 and specular at 2. The next search starts at 3.
    o = open;
    // Never past the 8 stages: a group that cannot be completed is left as it stands.
    if (!placeClass(mtx, o, kStageBump, "_flatbump") || !placeClass(mtx, o + 1, kStageDiffuse, "_white") ||
        !placeClass(mtx, o + 2, kStageSpecular, "_black")) {
      cmdPrintf("WARNING: no room for a bump/diffuse/specular group\n");
      materialLine(mtx);
      return;
    }
    MaterialStage* group[3] = {&mtx->stages[o], &mtx->stages[o + 1], &mtx->stages[o + 2]};
    MaterialStage& bump = *group[0];
    MaterialStage& diffuse = *group[1];
    MaterialStage& specular = *group[2];
    // The low six bits are the four colour masks, the depth mask and depth write. Specular takes
    // the diffuse stage's values for all of them.
    specular.flags = (specular.flags & ~0x3Fu) | (diffuse.flags & 0x3Fu);

    int alphaFunc = kCompareAlways;
    int alphaRef = 0;
    bool alphaGiven = false;
    // The first explicit alphaFunc in bump, diffuse, specular order wins.
    for (MaterialStage* s : group)
      if (!alphaGiven && (s->flags & kStageAlphaFuncGiven)) {
        alphaFunc = s->alphaFunc;
        alphaRef = s->alphaRef;
        alphaGiven = true;
      }
    // Without one, the diffuse image is loaded now to read its format. Four components give an
    // alpha test of greater than 0.5. Any other format, or no image, gives no alpha test.
    if (!alphaGiven) {
      ImageInterface* image = diffuse.images[0];
      if (image && !image->loaded)
        image->load();
      if (image && imageFormatComponents(image->info.pixelFormat) == 4) {
        alphaFunc = kCompareGreater;
        alphaRef = expressionRegister("0.5");
      } else {
        alphaFunc = kCompareAlways;
        alphaRef = 0;
      }
    }
    // The depth test defaults to equal unless some stage in the group gives one.
    int depthFunc = kCompareEqual;
    for (MaterialStage* s : group)
      if (s->flags & kStageDepthFuncGiven) {
        depthFunc = s->depthFunc;
        break;
      }
    // The bump pass masks alpha and depth and carries both group tests. Diffuse always uses
    // less-or-equal and shares the alpha test. Specular shares only the depth test.
    bump.flags |= kStageMaskAlpha | kStageMaskDepth;
    bump.depthFunc = depthFunc;
    bump.alphaFunc = alphaFunc;
    bump.alphaRef = alphaRef;
    diffuse.depthFunc = kCompareLessEqual;
    diffuse.alphaFunc = alphaFunc;
    diffuse.alphaRef = alphaRef;
    specular.depthFunc = depthFunc;
    // Groups never overlap, because the search resumes after the third stage.
    o += 3;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// MtxLoader

int MtxLoader::lookupSort(const char* word) {
  bool found = false;
  // Returns 0 when the word is not a sort word.
  return lookupIn(kSortWords, sizeof(kSortWords) / sizeof(kSortWords[0]), word, &found);
}

int MtxLoader::lookupWord(const char* word) {
  bool found = false;
  // Searches all of kWords, so for a word in several sections the first section wins. A miss gives
  // 0, the same value as "none" and "disable".
  return lookupIn(kWords, sizeof(kWords) / sizeof(kWords[0]), word, &found);
}

// Returns false for a word that is not an option, so callers can try other meanings next.
bool MtxLoader::applyImageOption(const char* word, uint32_t* flags) {
  for (const ImageOption& o : kImageOptions) {
    if (String::icmp(o.word, word) == 0) {
      *flags = (*flags | o.set) & ~o.clear;
      return true;
    }
  }
  return false;
}

// The outputs are written only on a match.
bool MtxLoader::lookupSurfaceParm(const char* word, uint32_t* materialValue, uint32_t* contentsValue) {
  for (const SurfaceParm& p : kSurfaceParms) {
    if (String::icmp(p.name, word) == 0) {
      *materialValue = p.materialValue;
      *contentsValue = p.contentsValue;
      return true;
    }
  }
  return false;
}

// Example: requested 512, view 800, base 640 scale to 640. size doubles while twice it is below
// 640, within kMaterialMaxRenderMapSize, and ends at 512. A scaled value of exactly 256 gives 128,
// and anything up to 2 gives 1.
int MtxLoader::renderMapSize(int requested, int viewSize, int baseSize) {
  const long long scaled = (long long)viewSize * requested / baseSize;
  if (scaled <= 2)
    return 1;
  int size = 1;
  while ((long long)size * 2 < scaled && size * 2 <= kMaterialMaxRenderMapSize)
    size *= 2;
  return size;
}

// Takes ownership of image, which is released when the stage cannot be inserted.
bool MtxLoader::insertStage(Material* mtx, int index, ImageInterface* image, bool countIt) {
  // index may equal the count, which appends the stage.
  if (index < 0 || index > mtx->stageCount || mtx->stageCount >= kMaterialMaxStages) {
    releaseImage(image);
    return false;
  }
  // The slot past the count may hold a stage that was never counted.
  clearStage(mtx->stages[kMaterialMaxStages - 1]);
  // After the byte-copy shift, the stage at index and the one at index + 1 hold the same pointers.
  for (int i = kMaterialMaxStages - 1; i > index; --i)
    mtx->stages[i] = mtx->stages[i - 1];
  // Zeroed before initStage, because initStage clears its slot and these bytes now belong to the
  // copy at index + 1. Clearing them would release that stage's images.
  std::memset(&mtx->stages[index], 0, sizeof(MaterialStage));
  MaterialStage& stage = mtx->stages[index];
  initStage(stage);
  stage.images[0] = image;
  stage.imageCount = 1;
  // With countIt false the new stage stays past the count, and parseShortcutStage counts it once
  // its handler succeeds.
  if (countIt)
    ++mtx->stageCount;
  return true;
}

void MtxLoader::finishMaterial(Material* mtx) {
  // Walks backwards so removing a bloom stage never skips the stage after it.
  for (int i = mtx->stageCount - 1; i >= 0; --i) {
    MaterialStage& stage = mtx->stages[i];
    if (showsImage(stage, "_currentRender")) {
      stage.flags |= kStageCurrentRender;
      mtx->extraFlags |= kExtraPostProcess;
    }
    if (showsImage(stage, "_mirrorRenderMap"))
      stage.flags |= kStageRenderMap;
    // The bloom stage's pointers move to bloomStage, and the source is zeroed before removal. With
    // several bloom stages, each one met clears the one stored before it, so the earliest in the
    // list is kept.
    if (stage.flags & kStageBloom) {
      clearStage(mtx->bloomStage);
      mtx->bloomStage = stage;
      std::memset(&stage, 0, sizeof(stage));
      removeStage(mtx, i);
    }
  }
  // Without an explicit sort, post-process materials sort last, translucent ones far, and all
  // others opaque.
  if (!(mtx->extraFlags & kExtraSortGiven)) {
    if (mtx->extraFlags & kExtraPostProcess)
      mtx->sort = kSortPostProcess;
    else if (mtx->materialFlags & kMaterialTranslucent)
      mtx->sort = kSortFar;
    else
      mtx->sort = kSortOpaque;
  }
  // nonsolid removes the solid contents that every parse starts with.
  if (mtx->materialFlags & kMaterialNonSolid)
    mtx->contentsFlags &= ~uint32_t(kContentsSolid);
  // Materials without interaction stages stop here and keep their post-lighting flag.
  if (mtx->extraFlags & kExtraNoInteraction)
    return;
  mtx->materialFlags |= kMaterialForceOpaque;
  mtx->extraFlags &= ~uint32_t(kExtraPostLighting);
  // An explicit lightInteraction stage means the stages are used as written, with no grouping.
  if (!anyStageHas(mtx, kStageLightInteraction))
    groupInteractions(mtx);
  // Interaction and bump stages without their own blendfunc blend one plus one, adding onto what
  // is under them.
  for (int i = 0; i < mtx->stageCount; ++i) {
    MaterialStage& stage = mtx->stages[i];
    if (stage.imageCount > 0 && (stage.flags & (kStageLightInteraction | kStageBump)) &&
        !(stage.flags & kStageBlendFuncGiven)) {
      stage.blendSrc = kBlendOne;
      stage.blendDst = kBlendOne;
    }
  }
}

bool MtxLoader::parseBody(Material* mtx, const char* text, int length) {
  // Every parse starts from a fallback of 256 and solid contents. nonsolid later removes the solid
  // contents.
  mtx->lightFallback = 256.0f;
  mtx->contentsFlags = kContentsSolid;
  // Image-option state left over from any earlier parse is dropped.
  s_defaultImageFlags = 0;
  s_imageFlags = 0;
  LineReader reader(text, length);
  char line[kLineSize];
  Words words;
  while (reader.next(line)) {
    // A '}' anywhere on a line ends the body, and a '{' anywhere starts a stage. Keywords on the
    // same line as a brace are not read.
    if (std::strchr(line, '}'))
      break;
    if (std::strchr(line, '{')) {
      if (!parseStage(mtx, reader))
        return false;
      continue;
    }
    if (!splitLine(line, words))
      continue;
    reader.checkNumbers(line);
    const char* keyword = words.keyword;
    uint32_t materialValue = 0, contentsValue = 0;
    // Surface-parameter names also work as bare keywords, without the "surfaceparm" prefix.
    if (lookupSurfaceParm(keyword, &materialValue, &contentsValue) && (materialValue || contentsValue)) {
      mtx->materialFlags |= materialValue;
      mtx->contentsFlags |= contentsValue;
      continue;
    }
    const MaterialKeyword* found = nullptr;
    // The tests run in this order: surface parameters, material keywords, shortcut stages, default
    // image options, then bare surface-type names.
    for (const MaterialKeyword& k : kMaterialKeywords)
      if (String::icmp(k.keyword, keyword) == 0)
        found = &k;
    if (found) {
      mtx->extraFlags |= found->extraFlags;
      if (!found->handler(mtx, words))
        return false;
      continue;
    }
    const ShortcutStage* shortcut = nullptr;
    for (const ShortcutStage& s : kShortcutStages)
      if (String::icmp(s.keyword, keyword) == 0)
        shortcut = &s;
    if (shortcut) {
      if (!parseShortcutStage(mtx, words, shortcut->flags))
        return false;
      continue;
    }
    // Material-level image options change the defaults that every later stage and named map starts
    // from.
    if (applyImageOption(keyword, &s_defaultImageFlags))
      continue;
    // A lone word that matched nothing above is taken as a surface-type name, and the parse fails
    // if it is not one.
    if (words.argc == 0) {
      if (!mtxSurfaceType(mtx, words))
        return false;
      continue;
    }
    // Any other unknown keyword fails the parse.
    cmdPrintf("ERROR: unknown material keyword '%s'\n", keyword);
    materialLine(mtx);
    return false;
  }
  // With no bump, diffuse or lightInteraction stage, the material has no interaction stages and
  // draws after lighting. A specular stage alone does not count.
  if (!anyStageHas(mtx, kStageBump | kStageDiffuse | kStageLightInteraction))
    mtx->extraFlags |= kExtraNoInteraction | kExtraPostLighting;
  finishMaterial(mtx);
  // Runs on the final stage list, after bloom removal and grouping. Any stage outside the
  // interaction classes marks the material as having ambient stages.
  for (int i = 0; i < mtx->stageCount; ++i)
    if (!(mtx->stages[i].flags & (kStageBump | kStageDiffuse | kStageSpecular | kStageLightInteraction)))
      mtx->extraFlags |= kExtraAmbient;
  return true;
}

// Used by Material::freeData.
void materialClearStage(MaterialStage& stage) {
  // Gives Material::freeData the same release-and-zero step that the loader uses for its stages.
  clearStage(stage);
}
