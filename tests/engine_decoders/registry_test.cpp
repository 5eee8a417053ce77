// Decoder registry and container pattern: offer order, names, host answers, budgets,
// allocation failures and lifetimes, through a small line-based fake decoder.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>
#include "alloc_hooks.h"
#include "decoders/decoder.h"
#include "decoders/decoder_budget.h"
#include "decoders/decoder_container.h"
#include "decoders/decoder_source.h"
#include "base/engine_limits.h"

namespace {

// Fake format: a first line "FAKE <letters>" (the classes that accept it), then one entry a
// line, "name=content". The probe reads the stream head directly, as real probes do.
struct FakeClass {
  // Has to stay the first member: the class is allocated and passed around as a DecoderClass
  // pointer and cast back to FakeClass.
  DecoderClass cls;
  char letter;
  // The class name points here, so the text lives exactly as long as the class.
  char name[16];
};

// The base comes first because the container is created as a DecoderContainerBase and cast to this
// type. Each container has its own source reader, so two containers over one stream keep separate
// positions.
struct FakeContainer {
  DecoderContainerBase base;
  DecoderSource src;
  // Offset just behind the header line, where FakeFirst starts every walk.
  int64_t firstEntry;
  char line[256];
  char currentName[128];
  int64_t contentOffset;
  int32_t contentLength;
  // 1 while an entry is loaded. It is 0 before the first step, at the end and after a bad line,
  // and then there is no name and nothing to extract.
  int32_t current;
};

// Returns 1 for an entry, 0 at the end of the data and a negative value for a read failure, a line
// without an equals sign or a name that does not fit.
int32_t ReadEntry(FakeContainer* c) {
  size_t len = 0;
  int32_t cut = 0;
  int32_t r = DecoderSourceReadLine(&c->src, c->line, sizeof(c->line), &len, &cut);
  // Cleared before anything can fail, so a bad line never leaves the previous entry looking valid.
  c->current = 0;
  if (r <= 0) return r;
  const char* eq = strchr(c->line, '=');
  if (!eq) return -1;
  size_t nameLen = static_cast<size_t>(eq - c->line);
  // A name of 127 characters is the longest that leaves room for the terminator.
  if (nameLen >= sizeof(c->currentName)) return -1;
  memcpy(c->currentName, c->line, nameLen);
  c->currentName[nameLen] = '\0';
  // For the line one=first entry at offset 8, len is 15 and nameLen 3, so the content has 11
  // bytes. The reader then stands at 24, and 24 - 1 - 11 gives 12, the first byte after the equals
  // sign.
  c->contentLength = static_cast<int32_t>(len - nameLen - 1);
  // Content offset: the line just read ended with LF, which the reader consumed.
  c->contentOffset = DecoderSourceTell(&c->src) - 1 - c->contentLength;
  c->current = 1;
  return 1;
}

int32_t FakeFirst(void* self) {
  FakeContainer* c = static_cast<FakeContainer*>(self);
  // Seeking back to the first entry lets the same container be walked again from the start.
  if (DecoderSourceSeek(&c->src, c->firstEntry) != 0) return -1;
  return ReadEntry(c);
}
int32_t FakeNext(void* self) { return ReadEntry(static_cast<FakeContainer*>(self)); }
const char* FakeEntryName(void* self) {
  FakeContainer* c = static_cast<FakeContainer*>(self);
  return c->current ? c->currentName : nullptr;
}
int32_t FakeExtract(void* self, DecoderSink* sink) {
  FakeContainer* c = static_cast<FakeContainer*>(self);
  if (!c->current) return -1;
  // Read in small pieces through the container's reader, at its own offset.
  int64_t at = c->contentOffset;
  int32_t left = c->contentLength;
  // The walk's position is saved here and restored at the end, so extracting an entry does not
  // change which one FakeNext reads.
  int64_t resume = DecoderSourceTell(&c->src);
  int32_t result = 0;
  while (left > 0 && result == 0) {
    char piece[3];
    // An 11-byte content goes out as 3, 3, 3 and 2 bytes, so a sink is tested with several writes
    // per entry.
    int32_t want = left < 3 ? left : 3;
    // A short read and a sink that takes less than it was offered both end the extraction as
    // failed.
    if (DecoderSourceReadAt(&c->src, at, piece, want) != want || DecoderSinkWrite(sink, piece, want) != want)
      result = -1;
    at += want;
    left -= want;
  }
  // The walk goes on where it was, whatever became of the extraction.
  if (DecoderSourceSeek(&c->src, resume) != 0) return -1;
  return result;
}
void FakeEnd(void* self) { DecoderSourceFree(&static_cast<FakeContainer*>(self)->src); }

// The null slots are operations this format does not provide; Walk expects such entries to be
// plain streams without a nested container.
const DecoderContainerOps kFakeOps = {FakeFirst, FakeNext, FakeEntryName, nullptr, nullptr, FakeExtract, nullptr, FakeEnd};

// Returns -1 to refuse the object, leaving the pair untouched, and otherwise hands the new
// container over through the pair.
int32_t FakeOpen(void* self, EngineStream* stream, const char* name, DecoderPair* pair, const DecoderHost* host) {
  FakeClass* fc = static_cast<FakeClass*>(self);
  if (!stream) return -1;
  char head[32] = {0};
  // The same stream is offered to one class after another, so the probe cannot rely on the
  // position it finds.
  if (StreamSeek(stream, 0, ZD_SEEK_SET) != 0) return -1;
  // One byte less than the buffer is read, so a header line whose line feed is not among the first
  // 31 bytes is refused.
  int32_t got = StreamRead(stream, head, sizeof(head) - 1);
  if (got < 5 || memcmp(head, "FAKE ", 5) != 0) return -1;
  const char* lf = static_cast<const char*>(memchr(head, '\n', static_cast<size_t>(got)));
  // Only the letters between the prefix and the line feed count. With FAKE AC the classes A and C
  // accept and B refuses, whatever letters the entries contain.
  if (!lf || !memchr(head + 5, fc->letter, static_cast<size_t>(lf - head - 5))) return -1;
  DecoderContainerBase* base =
      DecoderContainerNew(&fc->cls, sizeof(FakeContainer), name, stream, host, &kFakeOps);
  if (!base) return -1;
  FakeContainer* c = reinterpret_cast<FakeContainer*>(base);
  if (DecoderSourceInit(&c->src, fc->cls.ctx, stream, 8) != 0) {
    // From here on the container exists, so a failed source has to release it before refusing.
    DecoderContainerRelease(base);
    return -1;
  }
  // For the header FAKE A the line feed is at 6 and the first entry at 7.
  c->firstEntry = lf - head + 1;
  return DecoderPairAccept(pair, base);
}

DecoderClass* MakeFake(ZdContext* ctx, char letter) {
  // The size makes room for the letter and the name behind the common part. The name is passed as
  // null and set below, once the memory that holds it exists.
  DecoderClass* cls = DecoderClassNew(ctx, sizeof(FakeClass), nullptr, FakeOpen);
  if (!cls) return nullptr;
  FakeClass* fc = reinterpret_cast<FakeClass*>(cls);
  fc->letter = letter;
  snprintf(fc->name, sizeof(fc->name), "%c Decoder", letter);
  cls->name = fc->name;
  return cls;
}
DecoderClass* FactoryA(ZdContext* ctx) { return MakeFake(ctx, 'A'); }
DecoderClass* FactoryB(ZdContext* ctx) { return MakeFake(ctx, 'B'); }
DecoderClass* FactoryC(ZdContext* ctx) { return MakeFake(ctx, 'C'); }
// Stands for a class that cannot be created, which must make the creation of the whole registry
// fail.
DecoderClass* FactoryNone(ZdContext*) { return nullptr; }

const DecoderFactory kTableABC[] = {FactoryA, FactoryB, FactoryC, nullptr};

// A decoder that turns an object into one decoded stream instead of a container.
int32_t UnwrapOpen(void* self, EngineStream* stream, const char*, DecoderPair* pair, const DecoderHost*) {
  DecoderClass* cls = static_cast<DecoderClass*>(self);
  char head[6];
  if (!stream || StreamSeek(stream, 0, ZD_SEEK_SET) != 0 || StreamRead(stream, head, 6) != 6 ||
      memcmp(head, "UNWRAP", 6) != 0)
    return -1;
  EngineStream* decoded = MemStream::CreateFromBytes(cls->ctx, "inner", 5, "unwrapped", 1);
  if (!decoded) return -1;
  // Only the stream is set, which tells the caller that the object was decoded rather than opened
  // as a container.
  pair->container = nullptr;
  pair->stream = decoded;
  return 0;
}
DecoderClass* FactoryUnwrap(ZdContext* ctx) { return DecoderClassNew(ctx, 0, "Unwrap Decoder", UnwrapOpen); }

// The scan driver's side of the host: paging memory and the request's budget.
struct FakeHost {
  int32_t pagingAnswer = static_cast<int32_t>(sizeof(void*));  // bytes written for query 1
  DecoderBudget* budget = nullptr;
  int32_t queries = 0;
};
// Returns the number of bytes written to the buffer, or -1 for a query it does not answer. The
// budget is answered only when a test has set one, and what is handed over is the pointer, so the
// decoders charge the test's own budget.
int32_t FakeQuery(void* user, int32_t id, void* buffer, int32_t length) {
  FakeHost* h = static_cast<FakeHost*>(user);
  h->queries++;
  if (id == DECODER_QUERY_PAGING && length >= h->pagingAnswer && h->pagingAnswer > 0) {
    memset(buffer, 0, static_cast<size_t>(h->pagingAnswer));  // no paging memory: heap chunks
    return h->pagingAnswer;
  }
  if (id == DECODER_QUERY_BUDGET && h->budget && length >= static_cast<int32_t>(sizeof(void*))) {
    memcpy(buffer, &h->budget, sizeof(void*));
    return static_cast<int32_t>(sizeof(void*));
  }
  return -1;
}

std::string ClassOf(const DecoderResult* r) {
  // The container's self pointer is its base, which keeps a link to the class; this still works
  // when the registry is gone.
  return static_cast<DecoderContainerBase*>(r->container->self)->cls->name;
}

// Reads in pieces of up to 64 bytes until nothing more comes. The stream is closed but not
// released; that stays with the caller.
std::string ReadAll(EngineStream* s) {
  std::string out;
  EXPECT_EQ(StreamOpen(s, ZD_MODE_READ), 0);
  char buf[64];
  int32_t n;
  while ((n = StreamRead(s, buf, sizeof(buf))) > 0) out.append(buf, static_cast<size_t>(n));
  StreamClose(s);
  return out;
}

class Decoders : public ::testing::Test {
 protected:
  void SetUp() override {
    FailAllocationAfter(-1);
    ctx_.error = 0;
    // Taken before the test creates anything, so TearDown can demand that the count has returned
    // to it.
    baseline_ = LiveAllocations();
    host_ = DecoderHost{&fake_, FakeQuery};
  }
  void TearDown() override {
    // Switched off again in case a failed assertion left the test while allocations were still set
    // to fail.
    FailAllocationAfter(-1);
    for (EngineStream* s : streams_) StreamRelease(s);
    // A test that destroyed the registry itself sets the pointer to null first.
    DecoderRegistry::Destroy(registry_);
    EXPECT_EQ(LiveAllocations(), baseline_) << "engine allocations left behind";
  }
  EngineStream* Object(const std::string& bytes, const char* name = "obj.txt", int32_t type = KRT_CONTENT_CLIENT) {
    EngineStream* s = MemStream::CreateFromBytes(&ctx_, bytes.data(), bytes.size(), name, type);
    EXPECT_NE(s, nullptr);
    // The fixture keeps the stream and releases it in TearDown, so tests must not release it.
    streams_.push_back(s);
    return s;
  }
  // Walks a container: "name=content;" for every entry, then "#<last step result>".
  std::string Walk(DecoderContainer* c) {
    std::string out;
    int32_t r = ContainerFirst(c);
    for (; r > 0; r = ContainerNext(c)) {
      EXPECT_EQ(ContainerEntryKind(c), DECODER_ENTRY_STREAM);
      EXPECT_EQ(ContainerOpenContainer(c), nullptr);
      out += ContainerEntryName(c);
      out += "=";
      // An entry that cannot be extracted is written as (failed) and the walk goes on, since one
      // refused content does not end the container.
      EngineStream* e = ContainerOpenStream(c);
      if (e) {
        out += ReadAll(e);
        StreamRelease(e);
      } else {
        out += "(failed)";
      }
      out += ";";
    }
    // The last step is part of the text: #0 means the end was reached, #-1 that a step failed.
    return out + "#" + std::to_string(r);
  }

  ZdContext ctx_{};
  FakeHost fake_;
  DecoderHost host_{};
  DecoderRegistry* registry_ = nullptr;
  std::vector<EngineStream*> streams_;
  size_t baseline_ = 0;
};

// The table lists A, B and C, and the results come in the opposite order. An object that nobody
// accepts is no error: the call returns 0 with an empty list.
TEST_F(Decoders, OffersEveryObjectToEveryClassLaterClassesFirst) {
  registry_ = DecoderRegistry::Create(&ctx_, kTableABC);
  ASSERT_NE(registry_, nullptr);
  EXPECT_EQ(DecoderRegistry::Count(registry_), 3u);
  struct Case {
    const char* object;
    std::vector<std::string> classes;  // in result order
  } cases[] = {
      {"plain text nobody knows\n", {}},
      {"FAKE B\nx=1\n", {"B Decoder"}},
      {"FAKE AC\nx=1\n", {"C Decoder", "A Decoder"}},
      {"FAKE CBA\nx=1\n", {"C Decoder", "B Decoder", "A Decoder"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.object);
    DecoderResult* results = reinterpret_cast<DecoderResult*>(&ctx_);  // must be overwritten
    ASSERT_EQ(DecoderRegistry::OpenAll(registry_, Object(c.object), "o", &host_, &results), 0);
    std::vector<std::string> got;
    for (DecoderResult* r = results; r; r = r->next) {
      EXPECT_EQ(r->stream, nullptr);
      got.push_back(ClassOf(r));
    }
    EXPECT_EQ(got, c.classes);
    // Takes the address of the list so that it can reset the pointer after freeing the results.
    EXPECT_EQ(DecoderRegistry::FreeResults(registry_, &results), 0);
    EXPECT_EQ(results, nullptr);
  }
}

TEST_F(Decoders, EntriesAreWalkedAndNamedFromTheSourceStream) {
  registry_ = DecoderRegistry::Create(&ctx_, kTableABC);
  ASSERT_NE(registry_, nullptr);
  const std::string object = "FAKE AB\none=first entry\ntwo=\nthree=a longer third entry body\n";
  // With a null name the container calls itself (nil), while the names of its entries must not
  // change.
  for (const char* name : {"given", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(name ? name : "null name");
    DecoderResult* results = nullptr;
    ASSERT_EQ(DecoderRegistry::OpenAll(registry_, Object(object, "mail.eml", 1), name, &host_, &results), 0);
    ASSERT_NE(results, nullptr);
    ASSERT_NE(results->next, nullptr);
    // B stands later in the table than A and therefore comes first in the results.
    DecoderContainer* b = results->container;
    DecoderContainer* a = results->next->container;
    EXPECT_STREQ(ContainerName(a), name ? name : "(nil)");
    // Two containers share one source: interleaved steps must not disturb each other.
    ASSERT_EQ(ContainerFirst(a), 1);
    ASSERT_EQ(ContainerFirst(b), 1);
    ASSERT_EQ(ContainerNext(a), 1);
    EXPECT_STREQ(ContainerEntryName(a), "two");
    EXPECT_STREQ(ContainerEntryName(b), "one");
    EngineStream* e = ContainerOpenStream(b);
    ASSERT_NE(e, nullptr);
    // The entry's name comes from the source stream's own name, never from "(nil)".
    EXPECT_STREQ(StreamName(e), "mail.eml|one");
    // The entry reports the type the source object was created with, here 1.
    EXPECT_EQ(StreamAttribute(e, -1), 1);
    EXPECT_EQ(ReadAll(e), "first entry");
    // A second OpenStream extracts again.
    EngineStream* again = ContainerOpenStream(b);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(ReadAll(again), "first entry");
    StreamRelease(again);
    StreamRelease(e);
    // The containers stand at different entries by now, yet a new walk of each begins at the first
    // one and finds all three.
    EXPECT_EQ(Walk(a), "one=first entry;two=;three=a longer third entry body;#0");
    EXPECT_EQ(Walk(b), "one=first entry;two=;three=a longer third entry body;#0");
    DecoderRegistry::FreeResults(registry_, &results);
  }
}

TEST_F(Decoders, EntryStreamsOfNestedSourcesCarryTheWholeChain) {
  registry_ = DecoderRegistry::Create(&ctx_, kTableABC);
  ASSERT_NE(registry_, nullptr);
  DecoderResult* outer = nullptr;
  ASSERT_EQ(DecoderRegistry::OpenAll(registry_, Object("FAKE A\ninner=FAKE B\n", "top.bin"), "top.bin", &host_,
                                     &outer),
            0);
  ASSERT_NE(outer, nullptr);
  // The entry's name joins the source's name and its own with a bar.
  ASSERT_EQ(ContainerFirst(outer->container), 1);
  EngineStream* entry = ContainerOpenStream(outer->container);
  ASSERT_NE(entry, nullptr);
  EXPECT_STREQ(StreamName(entry), "top.bin|inner");
  StreamRelease(entry);
  DecoderRegistry::FreeResults(registry_, &outer);
}

// The hosts differ only in how they answer the paging query. An answer of 4 bytes is enough only
// where pointers have 4 bytes; without a full pointer every class refuses.
TEST_F(Decoders, HostWithoutPagingMemoryMakesEveryDecoderRefuse) {
  registry_ = DecoderRegistry::Create(&ctx_, kTableABC);
  ASSERT_NE(registry_, nullptr);
  struct Case {
    const char* what;
    int32_t answer;
    bool noQuery;
    bool accepted;
  } cases[] = {
      {"pointer-sized handle", static_cast<int32_t>(sizeof(void*)), false, true},
      {"4-byte handle only", 4, false, sizeof(void*) == 4},
      {"no answer", -1, false, false},
      {"no query function", 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake_.pagingAnswer = c.answer;
    DecoderHost host{&fake_, c.noQuery ? nullptr : FakeQuery};
    DecoderResult* results = nullptr;
    // The call itself still succeeds, because a class that refuses is not a failure of the offer.
    ASSERT_EQ(DecoderRegistry::OpenAll(registry_, Object("FAKE ABC\nx=1\n"), "o", &host, &results), 0);
    EXPECT_EQ(results != nullptr, c.accepted);
    DecoderRegistry::FreeResults(registry_, &results);
  }
}

TEST_F(Decoders, RegistryCreationFailsWholeAndLeavesNothing) {
  // The first factory succeeds before the second fails, so the class already made has to be freed;
  // the count in TearDown would show it otherwise.
  const DecoderFactory failing[] = {FactoryA, FactoryNone, FactoryB, nullptr};
  EXPECT_EQ(DecoderRegistry::Create(&ctx_, failing), nullptr);
  // A table with nothing but its terminator is valid and gives a registry that accepts no object.
  const DecoderFactory empty[] = {nullptr};
  DecoderRegistry* none = DecoderRegistry::Create(&ctx_, empty);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(DecoderRegistry::Count(none), 0u);
  DecoderResult* results = nullptr;
  EXPECT_EQ(DecoderRegistry::OpenAll(none, Object("FAKE A\n"), "o", &host_, &results), 0);
  EXPECT_EQ(results, nullptr);
  DecoderRegistry::Destroy(none);
  size_t before = LiveAllocations();
  // Every allocation of Create in turn fails: null, and nothing is left behind.
  for (long k = 0;; ++k) {
    FailAllocationAfter(k);
    DecoderRegistry* r = DecoderRegistry::Create(&ctx_, kTableABC);
    FailAllocationAfter(-1);
    // The loop ends once k is past the number of allocations Create makes, since then none of them
    // fails.
    if (r) {
      EXPECT_EQ(DecoderRegistry::Count(r), 3u);
      DecoderRegistry::Destroy(r);
      break;
    }
    EXPECT_EQ(ctx_.error, ZD_E_NO_MEMORY);
    EXPECT_EQ(LiveAllocations(), before) << "failing allocation " << k;
  }
}

TEST_F(Decoders, OutOfMemoryWhileOfferingReleasesEverything) {
  registry_ = DecoderRegistry::Create(&ctx_, kTableABC);
  ASSERT_NE(registry_, nullptr);
  // The object is made before the count is taken and reused in every round, so only the
  // allocations of OpenAll are measured and made to fail.
  EngineStream* object = Object("FAKE AB\nx=1\n");
  size_t before = LiveAllocations();
  int failures = 0;
  for (long k = 0;; ++k) {
    DecoderResult* results = reinterpret_cast<DecoderResult*>(&ctx_);
    FailAllocationAfter(k);
    int32_t r = DecoderRegistry::OpenAll(registry_, object, "o", &host_, &results);
    FailAllocationAfter(-1);
    // Both A and B accept this object, so the offer was undisturbed only when two results are
    // there. A single result means that a class could not build its container and refused.
    if (r == 0 && results && results->next) {
      DecoderRegistry::FreeResults(registry_, &results);
      break;
    }
    // Either a class quietly refused (its container could not be built) or recording a
    // result failed: then the list is empty and every container is gone.
    if (r != 0) {
      failures++;
      EXPECT_EQ(results, nullptr);
    }
    // Also called with the empty list of a failed offer, which must do no harm.
    DecoderRegistry::FreeResults(registry_, &results);
    EXPECT_EQ(LiveAllocations(), before) << "failing allocation " << k;
  }
  EXPECT_GE(failures, 2);  // the first and the second result node
}

TEST_F(Decoders, DecodedStreamsAreHandedOutAndFreed) {
  const DecoderFactory table[] = {FactoryA, FactoryUnwrap, nullptr};
  registry_ = DecoderRegistry::Create(&ctx_, table);
  ASSERT_NE(registry_, nullptr);
  DecoderResult* results = nullptr;
  ASSERT_EQ(DecoderRegistry::OpenAll(registry_, Object("UNWRAP me"), "o", &host_, &results), 0);
  ASSERT_NE(results, nullptr);
  // Only the unwrapping class accepts this object, and its result carries a stream where the
  // others carry a container.
  EXPECT_EQ(results->next, nullptr);
  EXPECT_EQ(results->container, nullptr);
  ASSERT_NE(results->stream, nullptr);
  EXPECT_EQ(ReadAll(results->stream), "inner");
  DecoderRegistry::FreeResults(registry_, &results);
}

TEST_F(Decoders, ClassesOutliveTheirContainers) {
  registry_ = DecoderRegistry::Create(&ctx_, kTableABC);
  ASSERT_NE(registry_, nullptr);
  DecoderResult* results = nullptr;
  ASSERT_EQ(DecoderRegistry::OpenAll(registry_, Object("FAKE A\nk=v\n"), "o", &host_, &results), 0);
  ASSERT_NE(results, nullptr);
  // The containers keep their class alive, so walking and naming them works after the registry is
  // gone.
  DecoderRegistry::Destroy(registry_);
  registry_ = nullptr;
  EXPECT_EQ(Walk(results->container), "k=v;#0");
  EXPECT_EQ(ClassOf(results), "A Decoder");
  // The results can be freed without a registry as well.
  DecoderRegistry::FreeResults(nullptr, &results);
}

TEST_F(Decoders, RequestBudgetBoundsEntriesBytesAndDepth) {
  registry_ = DecoderRegistry::Create(&ctx_, kTableABC);
  ASSERT_NE(registry_, nullptr);
  const std::string object = "FAKE A\na=123456\nb=123456\nc=123456\nd=123456\ne=123456\n";
  struct Case {
    const char* what;
    // Limits the steps to an entry: with 3 the fourth step is refused, which ends the walk with -1
    // and counts one refusal.
    uint32_t entriesMax;
    // Limits the extracted bytes. With 10, a takes 6 and b would bring it to 12, so b and the
    // three entries after it fail, four refusals in all; with 12, b just fits. The walk itself
    // still ends with 0.
    uint64_t bytesMax;
    const char* walk;
    uint32_t refusals;
  } cases[] = {
      {"room for all", 100, 100, "a=123456;b=123456;c=123456;d=123456;e=123456;#0", 0},
      {"three entry steps", 3, 100, "a=123456;b=123456;c=123456;#-1", 1},
      {"ten bytes", 100, 10, "a=123456;b=(failed);c=(failed);d=(failed);e=(failed);#0", 4},
      {"exactly twelve bytes", 100, 12, "a=123456;b=123456;c=(failed);d=(failed);e=(failed);#0", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DecoderBudget budget;
    DecoderBudgetInit(&budget, &ctx_);
    budget.entriesMax = c.entriesMax;
    budget.bytesMax = c.bytesMax;
    // The host passes on a pointer to this local budget, so the results are freed before the end
    // of the round.
    fake_.budget = &budget;
    ctx_.error = 0;
    DecoderResult* results = nullptr;
    ASSERT_EQ(DecoderRegistry::OpenAll(registry_, Object(object), "o", &host_, &results), 0);
    ASSERT_NE(results, nullptr);
    EXPECT_EQ(Walk(results->container), c.walk);
    EXPECT_EQ(budget.refusals, c.refusals);
    EXPECT_EQ(ctx_.error, c.refusals ? ZD_E_DECODER_BOUND : 0u);
    DecoderRegistry::FreeResults(registry_, &results);
  }
  // The last budget is gone by now, and the host must not hand out its address.
  fake_.budget = nullptr;
}

TEST(DecoderBudget, EngineBoundsAndDepth) {
  ZdContext ctx{0};
  DecoderBudget b;
  DecoderBudgetInit(&b, &ctx);
  EXPECT_EQ(b.depthMax, KRT_DECODER_DEPTH_MAX);
  EXPECT_EQ(b.entriesMax, KRT_DECODER_ENTRIES_MAX);
  EXPECT_EQ(b.bytesMax, KRT_DECODER_BYTES_MAX);
  for (uint32_t i = 0; i < KRT_DECODER_DEPTH_MAX; ++i) ASSERT_EQ(DecoderBudgetEnter(&b), 0);
  // One level beyond the bound is refused and not counted, so depth stays at the maximum and a
  // single leave makes room for one more.
  EXPECT_EQ(DecoderBudgetEnter(&b), -1);
  EXPECT_EQ(ctx.error, ZD_E_DECODER_BOUND);
  EXPECT_EQ(b.depth, KRT_DECODER_DEPTH_MAX);
  DecoderBudgetLeave(&b);
  EXPECT_EQ(DecoderBudgetEnter(&b), 0);
  // Byte charges near the bound never wrap.
  EXPECT_EQ(DecoderBudgetChargeBytes(&b, KRT_DECODER_BYTES_MAX - 1), 0);
  EXPECT_EQ(DecoderBudgetChargeBytes(&b, UINT64_MAX), -1);
  // One byte is left at this point: 2 are refused, 1 fits and the next is refused. Refused charges
  // add nothing, so the total ends exactly at the bound.
  EXPECT_EQ(DecoderBudgetChargeBytes(&b, 2), -1);
  EXPECT_EQ(DecoderBudgetChargeBytes(&b, 1), 0);
  EXPECT_EQ(DecoderBudgetChargeBytes(&b, 1), -1);
  EXPECT_EQ(b.bytes, KRT_DECODER_BYTES_MAX);
}

TEST(DecoderFactoryTable, IsNullTerminatedAndBuildsARegistry) {
  ZdContext ctx{0};
  // Uses the engine's real table instead of the fakes.
  DecoderRegistry* r = DecoderRegistry::Create(&ctx, DecoderFactoryTable);
  ASSERT_NE(r, nullptr);
  static const char* const kOrder[] = {"Zip Decoder", "SIS Decoder", "MIME Decoder", "CAB Decoder",
                                       "GZ Decoder",  "TAR Decoder", "MMS Decoder"};
  // Whatever decoders are registered appear in the fixed offer order.
  size_t at = 0;
  // The list is a ring whose head is only a marker, so the walk ends when it comes back to it.
  for (DecoderRegistryNode* n = r->head.next; n != &r->head; n = n->next) {
    const char* name = n->cls->GetName(n->cls->self);
    while (at < 7 && strcmp(kOrder[at], name) != 0) at++;
    // The position in kOrder only moves forward. A decoder may be missing, but one that is unknown
    // or comes too early runs the search to 7 and fails here.
    EXPECT_LT(at, 7u) << name << " is out of order or unknown";
  }
  DecoderRegistry::Destroy(r);
}

}  // namespace
