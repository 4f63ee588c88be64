/*
 * Checks how a GLProgramState stores uniform, sampler and attribute settings and hands them to its
 * program. The fixture declares a program by hand; values go in through the state's setters, reach
 * the program when apply or applyUniforms runs, and are read back as raw bytes with cachedUniform.
 * Texture units, attribute flags and the current program are read from GLStateCache, which records
 * them statically. Because that record and the cache of states outlive a test, they have to be
 * emptied between tests. The last test has no fixture and does its own cleaning up.
 */
#include "engine/renderer/DeviceTexture.h"
#include "engine/renderer/GLProgram.h"
#include "engine/renderer/GLProgramCache.h"
#include "engine/renderer/GLProgramState.h"
#include "engine/renderer/GLStateCache.h"
#include "engine/renderer/QuadCommand.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace engine2d;

// A texture as the layer above makes them: a registry name, maybe a split alpha texture.
class FakeTexture : public DeviceTexture {
public:
    // An alphaName of 0 means there is no split alpha texture. A texture made with new starts with
    // one reference, which belongs to the test.
    FakeTexture(uint32_t name, uint32_t alphaName) : name_(name), alphaName_(alphaName) {}
    uint32_t getName() const override { return name_; }
    uint32_t getAlphaTextureName() const override { return alphaName_; }

private:
    uint32_t name_, alphaName_;
};

// Takes the array by reference so that N is deduced and sizeof v covers the whole array: three
// floats give 12 bytes. The result is compared with cachedUniform, so a difference in length fails
// as well as a difference in value.
template <size_t N>
std::vector<uint8_t> Bytes(const float (&v)[N])
{
    std::vector<uint8_t> b(sizeof v);
    std::memcpy(b.data(), v, sizeof v);
    return b;
}

// Serves samplers as well as int uniforms, since a sampler's cached value is its texture unit
// stored as an int.
std::vector<uint8_t> IntBytes(int v)
{
    std::vector<uint8_t> b(sizeof v);
    std::memcpy(b.data(), &v, sizeof v);
    return b;
}

// A program with one uniform of each kind the state handles, and two attributes.
class GLProgramStateTest : public ::testing::Test {
protected:
    // Also called by hand from the setter table, so it has to build everything from nothing. The
    // fixture holds the program's first reference, while the state belongs to the static cache and
    // is not released here.
    void SetUp() override
    {
        program_ = new GLProgram();
        program_->declareUniform("u_float", GLType::kFloat);
        program_->declareUniform("u_int", GLType::kInt);
        program_->declareUniform("u_vec2", GLType::kVec2);
        program_->declareUniform("u_vec3", GLType::kVec3);
        program_->declareUniform("u_vec4", GLType::kVec4);
        program_->declareUniform("u_mat4", GLType::kMat4);
        // Three elements, the limit against which the array setters check their count.
        program_->declareUniform("u_weights", GLType::kFloat, 3);
        program_->declareUniform("u_texture", GLType::kSampler2D);
        program_->declareVertexAttrib("a_position", GLType::kFloat, 3);
        program_->declareVertexAttrib("a_colour", GLType::kUnsignedByte, 4);
        state_ = GLProgramState::getOrCreateWithGLProgram(program_);
        ASSERT_NE(state_, nullptr);
    }
    // The cached states go before the fixture drops its reference to the program. It can run after
    // a test has already called destroyCache, so a second call must do no harm. The recorded units
    // and flags are cleared last, or the next test would start with this one's bindings.
    void TearDown() override
    {
        GLProgramState::destroyCache();
        if (program_)
            program_->release();
        GLStateCache::invalidateStateCache();
    }
    // Gives -1 for a name the program does not declare.
    int Loc(const char* name) const { return program_->getUniformLocation(name); }

    GLProgram* program_ = nullptr;
    GLProgramState* state_ = nullptr;
};

// Each row makes one setter call, then checks both its result and the bytes the program holds
// after apply. A refused call must return false and also leave the watched uniform unset.
TEST_F(GLProgramStateTest, TypedSettersByNameAndLocationReachTheProgramWhenApplied)
{
    Mat4 m;
    // Makes the matrix differ from the Mat4() that apply is given, so the two cannot be mistaken
    // for each other in the cached bytes.
    m.m[12] = 7;
    const float weights[3] = {0.25f, 0.5f, 0.25f};
    // The location handed to set is that of the uniform member. Rows that address their target by
    // name, or by a deliberately bad location, ignore it.
    struct Case {
        const char* name;
        std::function<bool(GLProgramState*, int location)> set;
        const char* uniform; // whose cached bytes the apply leaves
        bool ok;
        std::vector<uint8_t> applied; // a refused value stays unset and applies zeros
    };
    // An unset u_weights is applied as a single zero element, 4 bytes rather than the 12 of its
    // three floats, so the refused array rows expect zero4 too.
    const std::vector<uint8_t> zero4(4, 0), zero16(16, 0);
    const float f25[1] = {2.5f}, v2[2] = {1, 2}, v3[3] = {1, 2, 3}, v4[4] = {1, 2, 3, 4};
    // The unknown name and bad location rows have no uniform of their own to look at, so they
    // watch u_float and expect it untouched. The row asking for 4 weights passes an array of
    // three, so the count has to be refused before the array is read.
    const Case cases[] = {
        {"float by name", [](GLProgramState* s, int) { return s->setUniformFloat("u_float", 2.5f); }, "u_float", true,
         Bytes(f25)},
        {"float by location", [](GLProgramState* s, int l) { return s->setUniformFloat(l, 2.5f); }, "u_float", true,
         Bytes(f25)},
        {"int", [](GLProgramState* s, int l) { return s->setUniformInt(l, 7); }, "u_int", true, IntBytes(7)},
        {"vec2", [](GLProgramState* s, int) { return s->setUniformVec2("u_vec2", Vec2(1, 2)); }, "u_vec2", true,
         Bytes(v2)},
        {"vec3", [](GLProgramState* s, int l) { return s->setUniformVec3(l, Vec3(1, 2, 3)); }, "u_vec3", true,
         Bytes(v3)},
        {"vec4", [](GLProgramState* s, int) { return s->setUniformVec4("u_vec4", 1, 2, 3, 4); }, "u_vec4", true,
         Bytes(v4)},
        {"mat4", [&](GLProgramState* s, int l) { return s->setUniformMat4(l, m); }, "u_mat4", true, Bytes(m.m)},
        {"float array", [&](GLProgramState* s, int) { return s->setUniformFloatv("u_weights", 3, weights); },
         "u_weights", true, Bytes(weights)},
        {"float to an int", [](GLProgramState* s, int) { return s->setUniformFloat("u_int", 1.0f); }, "u_int",
         false, zero4},
        {"mat4 to a vec4", [&](GLProgramState* s, int) { return s->setUniformMat4("u_vec4", m); }, "u_vec4", false,
         zero16},
        {"array longer than the uniform",
         [&](GLProgramState* s, int) { return s->setUniformFloatv("u_weights", 4, weights); }, "u_weights", false,
         zero4},
        {"array of none", [&](GLProgramState* s, int) { return s->setUniformFloatv("u_weights", 0, weights); },
         "u_weights", false, zero4},
        {"unknown name", [](GLProgramState* s, int) { return s->setUniformFloat("u_none", 1.0f); }, "u_float", false,
         zero4},
        {"unknown location", [](GLProgramState* s, int) { return s->setUniformFloat(99, 1.0f); }, "u_float", false,
         zero4},
        {"negative location", [](GLProgramState* s, int) { return s->setUniformFloat(-1, 1.0f); }, "u_float", false,
         zero4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new program and state for each row, so that a value set by an earlier row cannot
        // satisfy a later one. TearDown comes first because SetUp overwrites both pointers; the
        // framework's own TearDown then deals with the last row.
        TearDown();
        SetUp();
        EXPECT_EQ(c.set(state_, Loc(c.uniform)), c.ok);
        state_->apply(Mat4());
        EXPECT_EQ(program_->cachedUniform(Loc(c.uniform)), c.applied);
    }
}

// Covers the two settings whose value is not fixed when they are made. An array is kept by
// address, so it must stay alive until the last apply, and a callback runs during the apply and
// writes to the program itself.
TEST_F(GLProgramStateTest, ArraysAreReadWhenAppliedAndCallbacksSetTheirOwnUniform)
{
    float weights[3] = {1, 2, 3};
    ASSERT_TRUE(state_->setUniformFloatv("u_weights", 3, weights));
    weights[1] = 9; // the caller's array is read at apply time
    const GLProgram::Uniform* seen = nullptr;
    // The callback gets the program and the uniform's record, and uses the record's location to
    // write without a lookup by name. It captures seen by reference, so seen must outlive the
    // applies.
    ASSERT_TRUE(state_->setUniformCallback("u_vec4", [&](GLProgram* p, const GLProgram::Uniform* u) {
        seen = u;
        p->setUniformLocationWith4f(u->location, 4, 3, 2, 1);
    }));
    state_->applyUniforms();
    EXPECT_EQ(program_->cachedUniform(Loc("u_weights")), Bytes(weights));
    // Stops the test here if the callback never ran, as the next line reads through the pointer.
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(seen->name, "u_vec4");
    const float v4[4] = {4, 3, 2, 1};
    EXPECT_EQ(program_->cachedUniform(Loc("u_vec4")), Bytes(v4));

    // A plain value replaces the callback.
    seen = nullptr;
    // With seen back at null, a pointer left from the first apply cannot pass for a second call.
    ASSERT_TRUE(state_->setUniformVec4("u_vec4", 0, 0, 0, 1));
    state_->applyUniforms();
    EXPECT_EQ(seen, nullptr);
}

// The state must consult the program again instead of relying on what was declared when it was
// made. The early refusal must not stick to the name either: the same uniform is accepted once it
// is declared.
TEST_F(GLProgramStateTest, UniformsDeclaredAfterTheStateWasMadeAreFound)
{
    EXPECT_FALSE(state_->setUniformFloat("u_late", 1));
    program_->declareUniform("u_late", GLType::kFloat);
    EXPECT_TRUE(state_->setUniformFloat(Loc("u_late"), 3));
    state_->applyUniforms();
    const float three[1] = {3};
    EXPECT_EQ(program_->cachedUniform(Loc("u_late")), Bytes(three));
}

// A sampler gets its unit when it is first given a texture, counting up from 4: u_texture takes 4
// and u_second takes 5. The unit number becomes the uniform's value and the texture is bound to
// that unit at apply.
TEST_F(GLProgramStateTest, SamplersTakeUnitsFromFourAndHoldTheirTextures)
{
    program_->declareUniform("u_second", GLType::kSampler2D);
    // Samplers not given a texture leave every unit alone.
    GLStateCache::bindTexture2DN(0, 3);
    state_->applyUniforms();
    EXPECT_EQ(GLStateCache::boundTexture(0), 3);
    // Unlike a plain uniform, which applies zeros when unset, a sampler without a texture writes
    // no value.
    EXPECT_TRUE(program_->cachedUniform(Loc("u_texture")).empty());

    auto* a = new FakeTexture(7, 0);
    auto* b = new FakeTexture(9, 0);
    ASSERT_TRUE(state_->setUniformTexture("u_texture", a));
    // This overload takes a bare texture id, so there is no object whose references could be
    // counted.
    ASSERT_TRUE(state_->setUniformTexture("u_second", 12u));
    // One reference is the test's and the other is the state's.
    EXPECT_EQ(a->getReferenceCount(), 2);
    state_->applyUniforms();
    EXPECT_EQ(GLStateCache::boundTexture(4), 7);
    EXPECT_EQ(GLStateCache::boundTexture(5), 12);
    EXPECT_EQ(program_->cachedUniform(Loc("u_texture")), IntBytes(4));
    EXPECT_EQ(program_->cachedUniform(Loc("u_second")), IntBytes(5));

    // The name keeps its unit; the old texture is let go.
    ASSERT_TRUE(state_->setUniformTexture(Loc("u_texture"), b));
    EXPECT_EQ(a->getReferenceCount(), 1);
    EXPECT_EQ(b->getReferenceCount(), 2);
    state_->applyUniforms();
    EXPECT_EQ(GLStateCache::boundTexture(4), 9);
    // The refused call must not take a reference to b either; one would show up in the count of 1
    // expected below.
    EXPECT_FALSE(state_->setUniformTexture("u_float", b)) << "not a sampler";

    // The state's end lets go of its textures.
    GLProgramState::destroyCache();
    // The state is gone after destroyCache, so state_ is not used past this point. The remaining
    // reference is the test's own, given up below.
    EXPECT_EQ(b->getReferenceCount(), 1);
    a->release();
    b->release();
}

// The fixture's u_texture is declared as well but never given a texture, so it uses up no unit. If
// declaring were enough to claim one, only eleven of these samplers would fit.
TEST_F(GLProgramStateTest, SamplersPastTheLastUnitAreRefused)
{
    // Units 4 to 15 are free: twelve samplers fit, the thirteenth does not.
    for (int i = 0; i < 13; ++i)
        program_->declareUniform("u_s" + std::to_string(i), GLType::kSampler2D);
    // Sampler i lands on unit 4 + i, so i = 11 takes unit 15, the last.
    for (int i = 0; i < 12; ++i)
        EXPECT_TRUE(state_->setUniformTexture("u_s" + std::to_string(i), uint32_t(i + 1))) << i;
    EXPECT_FALSE(state_->setUniformTexture("u_s12", 13u));
    EXPECT_TRUE(state_->setUniformTexture("u_s3", 20u)) << "a sampler with a unit keeps it";
}

// Each enabled attribute sets the bit 1 << index. Either a callback or a pointer enables one, and
// apply passes the combined flags on to GLStateCache.
TEST_F(GLProgramStateTest, EnabledAttributesMakeTheFlagsTheStateCacheRecords)
{
    EXPECT_EQ(state_->getVertexAttribsFlags(), 0u);
    const int colourIndex = program_->getVertexAttrib("a_colour")->index;
    int called = 0;
    // Setting the callback enables the attribute at once but does not run it: called is still 1
    // after the apply.
    ASSERT_TRUE(state_->setVertexAttribCallback("a_colour", [&](const GLProgram::VertexAttrib* a) {
        ++called;
        EXPECT_EQ(a->name, "a_colour");
    }));
    EXPECT_EQ(state_->getVertexAttribsFlags(), 1u << colourIndex);
    const float data[3] = {};
    ASSERT_TRUE(state_->setVertexAttribPointer("a_position", 3, GLType::kFloat, false, 12, data));
    // The program declares no a_normal, so the call is refused and the flags stay at 3, the bits
    // of a_position and a_colour.
    EXPECT_FALSE(state_->setVertexAttribPointer("a_normal", 3, GLType::kFloat, false, 12, data));
    EXPECT_EQ(state_->getVertexAttribsFlags(), 3u);

    state_->apply(Mat4());
    EXPECT_EQ(called, 1);
    EXPECT_EQ(GLStateCache::vertexAttributeFlags(), 3u);
    EXPECT_EQ(GLStateCache::currentProgram(), 0) << "the never-linked program's id";
}

// A binding is stored by uniform name and handed to the resolvers once a node is known. Bindings
// made earlier are resolved by setNodeBinding, later ones as soon as they are set.
TEST_F(GLProgramStateTest, AutoBindingsResolveWhenANodeIsBound)
{
    // Constructing a resolver is enough to have it asked, and destroying it ends that; the test
    // makes no separate call for either. Resolvers are asked in the order they were made, and one
    // returning false passes the binding on to the next.
    struct Recorder : GLProgramState::AutoBindingResolver {
        Recorder(std::vector<std::string>& log, const char* name, bool takes) : log(log), name(name), takes(takes) {}
        bool resolveAutoBinding(GLProgramState* state, Node* node, const std::string& uniform,
                                const std::string& binding) override
        {
            log.push_back(std::string(name) + " " + uniform + "=" + binding);
            // The result is ignored. For u_vec4 the matrix has the wrong type and is refused, yet
            // the resolver still reports the binding as taken.
            if (takes)
                state->setUniformMat4(uniform, Mat4());
            return takes && node != nullptr;
        }
        std::vector<std::string>& log;
        const char* name;
        bool takes;
    };
    std::vector<std::string> log;
    // Held by pointer so that it can be destroyed halfway through the test, while the other
    // resolver lives on.
    auto declining = std::make_unique<Recorder>(log, "declining", false);
    Recorder taking(log, "taking", true);
    Node* node = reinterpret_cast<Node*>(&log); // only compared, never used

    state_->setParameterAutoBinding("u_mat4", "NODE_TRANSFORM");
    EXPECT_TRUE(log.empty()) << "no node bound yet";
    state_->setNodeBinding(node);
    EXPECT_EQ(log, (std::vector<std::string>{"declining u_mat4=NODE_TRANSFORM", "taking u_mat4=NODE_TRANSFORM"}));

    log.clear();
    declining.reset();
    state_->setParameterAutoBinding("u_vec4", "NODE_COLOUR");
    // One entry shows that adding a binding resolves that binding alone; u_mat4 is not asked for
    // again.
    EXPECT_EQ(log, (std::vector<std::string>{"taking u_vec4=NODE_COLOUR"})) << "a resolver gone is not asked";
    EXPECT_EQ(state_->getAutoBindings().size(), 2u);
    EXPECT_EQ(state_->getNodeBinding(), node);
}

// Commands can be given a texture object or a bare id. A null texture must act as id 0 with no
// alpha, and a split texture must bring its alpha name along.
TEST(TextureForms, CommandsAndStatesTakeTheTexturesNames)
{
    FakeTexture plain(4, 0), split(6, 8);
    TexturedVertex quad[4] = {};
    struct Case { const char* name; const DeviceTexture* texture; int id, alpha; };
    const Case cases[] = {
        {"plain", &plain, 4, 0},
        {"with alpha texture", &split, 6, 8},
        {"none", nullptr, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QuadCommand q;
        q.init(0, c.texture, nullptr, {1, 771}, quad, 1, Mat4(), 0);
        EXPECT_EQ(q.getTextureID(), c.id);
        EXPECT_EQ(q.getAlphaTextureID(), c.alpha);
        // One quad is drawn as two triangles, hence six indices.
        EXPECT_EQ(q.getIndexCount(), 6);
        TrianglesCommand t;
        // Borrows the quad command's triangles, so q must stay alive while t and byId are in use.
        t.init(0, c.texture, nullptr, {1, 771}, q.getTriangles(), Mat4(), 0);
        EXPECT_EQ(t.getTextureID(), c.id);
        EXPECT_EQ(t.getAlphaTextureID(), c.alpha);
        // Same texture id either way: same material.
        TrianglesCommand byId;
        byId.init(0, c.id, nullptr, {1, 771}, q.getTriangles(), Mat4(), 0);
        // In the split row byId is never told of alpha name 8, so equal ids show that the alpha
        // texture does not count towards the material.
        EXPECT_EQ(t.getMaterialID(), byId.getMaterialID());
    }
    // The texture's alpha name picks the program: split, with alpha 8, gets the ETC1 version,
    // while plain, with 0, keeps the key it asked for.
    EXPECT_EQ(GLProgramState::getOrCreateForProgramNameAndTexture("ShaderUIGrayScale", &split),
              GLProgramState::getOrCreateForProgramName("#ShaderETC1ASPositionTextureGray_noMVP"));
    EXPECT_EQ(GLProgramState::getOrCreateForProgramNameAndTexture("ShaderUIGrayScale", &plain),
              GLProgramState::getOrCreateForProgramName("ShaderUIGrayScale"));
    // There is no fixture to do this. States are dropped before the program cache that supplied
    // their programs.
    QuadCommand::releaseRetiredIndexArrays();
    GLProgramState::destroyCache();
    GLProgramCache::destroyInstance();
}

} // namespace
