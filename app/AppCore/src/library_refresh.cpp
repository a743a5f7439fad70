// The model's reload from the host, and its record of host failures with the
// retry schedule they set.
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <utility>

#include "ruroz_app_core/library_model.h"
#include "zevaved_contracts/spread.h"
#include "zevaved_platform/memory.h"

namespace fs = std::filesystem;

namespace ruroz {

namespace {

// Host codes that mean the host itself cannot be used, not that it refused.
constexpr std::string_view kHostFailureCodes[] = {
    "host_unavailable", "bundled_host_missing", "host_mismatch",      "foreign_endpoint", "incompatible_protocol",
    "wrong_profile",    "timed_out",            "connection_lost",    "legacy_app_running", "unknown_method",
};

// A first listing shows its skills before their texts when they come in more
// than one batch: the first batch holds this many.
constexpr std::size_t kFirstTexts = 250;

// How long after a large listing its freed memory is given back.
constexpr std::chrono::milliseconds kTrimAfterListing{1000};

// The copies and presentations of thousands of skills are made on a few
// threads.
std::size_t makersFor(std::size_t count) {
  constexpr std::size_t kMadeAlone = 512;
  constexpr std::size_t kMakers = 8;
  return count < kMadeAlone ? std::size_t{1} : zevaved_contracts::spread_threads(kMakers);
}

// A listed skill's presentation: where it came from, its document once its
// text is in.
SkillPresentation presented(const HostLibrary::Listing& listing, const Skill& skill) {
  std::optional<TrackedSource> tracked;
  std::optional<EngineError> readError;
  if (const auto record = listing.records.find(skill.id()); record != listing.records.end()) {
    tracked = record->second.source;
    readError = record->second.readError;
  }
  return SkillPresentation(skill, tracked, readError);
}

}  // namespace

bool LibraryModel::isHostFailure(const AppFailure& error) {
  if (std::holds_alternative<HostUnavailable>(error)) return true;
  const auto* engine = std::get_if<EngineError>(&error);
  if (!engine) return false;
  const std::string code = engine->code();
  return std::ranges::find(kHostFailureCodes, code) != std::end(kHostFailureCodes);
}

std::chrono::seconds LibraryModel::retryDelay(std::int64_t failures) {
  // 4 × 2^(n−1), capped at 120 s before the power is taken, so a long run of
  // failures never overflows.
  constexpr std::int64_t cap = 120;
  std::int64_t delay = 4;
  for (std::int64_t n = 1; n < failures && delay < cap; ++n) delay *= 2;
  return std::chrono::seconds(std::min(delay, cap));
}

void LibraryModel::noteHostFailure(const AppFailure& error) {
  std::string text = userText(error);
  setHostFailure(text.empty() ? std::string(HostUnavailable::text) : std::move(text));
  const auto* engine = std::get_if<EngineError>(&error);
  // By code, so that a host's own report of a missing program counts too.
  setHostNeedsReinstall(engine && engine->code() == "bundled_host_missing");
  ++hostFailures_;
  hostRetryAt_ = now() + retryDelay(hostFailures_);
}

void LibraryModel::refresh(std::optional<std::string> select, bool automatic) {
  if (scanInFlight_) {
    // A refresh that should select a skill the user just made, copied or
    // restored waits for the one running, which may have listed the library
    // before that change: dropped, the skill would stay unlisted and
    // unselected until the next tick. Other refreshes are dropped, so that
    // the tick never piles them up.
    if (!automatic && select) waitingSelection_ = std::move(select);
    // A Refresh the person asked for waits too, under way from now on: the
    // listing running may not have seen what they changed before asking.
    if (!automatic && refreshAsked_) {
      if (permitNavigation()) setScanning(true);
      else refreshAsked_ = false;
    }
    return;
  }
  if (changingAvailability_) {
    if (!automatic) refreshAsked_ = false;
    return;
  }
  if (!automatic) {
    if (!permitNavigation()) {
      refreshAsked_ = false;
      return;
    }
    scanInFlight_ = true;
    setScanning(true);
  } else {
    scanInFlight_ = true;
  }
  const std::int64_t revision = availabilityRevision_;
  const std::int64_t saves = savesApplied_;
  std::optional<fs::path> project;
  if (!project_.empty()) project = fs::path(project_);
  EngineClient* client = accountSync().host();
  if (!client) {
    scanInFlight_ = false;
    setScanning(false);
    refreshAsked_ = false;
    noteHostFailure(EngineError::bundledHostMissing());
    return;
  }
  std::map<std::string, HostLibrary::Known> known;
  for (const auto& skill : skills()) {
    HostLibrary::Known entry{skill.modified, skill.body, std::nullopt};
    if (const auto record = hostRecords_.find(skill.id()); record != hostRecords_.end())
      entry.revision = record->second.revision;
    known.emplace(skill.id(), std::move(entry));
  }
  listingAsked_ = std::exchange(refreshAsked_, false);
  tasks_.start(
      runRefresh(client, std::move(project), std::move(known), std::move(select), automatic, revision, saves));
}

tasks::Task<void> LibraryModel::runRefresh(EngineClient* client, std::optional<fs::path> project,
                                           std::map<std::string, HostLibrary::Known> known,
                                           std::optional<std::string> select, bool automatic, std::int64_t revision,
                                           std::int64_t saves) {
  const Date started = now();
  // A library none of whose skills are shown yet shows them all as soon as
  // they are listed, with what the list shows of them; their texts, which
  // only the reader shows, follow. One already shown changes once, when the
  // listing is whole.
  const bool arriving = skills().empty();
  struct Listed {
    EngineResult<HostLibrary::Listing> listing;
    Arrived arrived;
  };
  // What a first listing shows before its texts is made on the client's
  // thread too: copying and presenting 10,000 skills would hold up the
  // window for a frame or more.
  auto listCall =
      tasks::onClientThread(*client, [client, project, known = std::move(known), arriving](std::stop_token) {
        Listed out{HostLibrary(*client).listEntries(project, known), {}};
        if (arriving && out.listing && out.listing->unread.size() > kFirstTexts)
          out.arrived = arrivalOf(*out.listing);
        return out;
      });
  auto listed = co_await listCall;
  auto listing = std::move(listed.listing);
  // The texts not held come in batches, each at least as large as all the
  // batches before it: few requests, and the skills shown are presented
  // again a few times only however large the library is.
  std::size_t taken = 0;
  // A library whose texts all come in one read is shown once, whole: its
  // list would otherwise change twice within a moment. Nor is a listing
  // shown early that a change of project or of availability made while it
  // ran has already outdated.
  Arrived arrived = std::move(listed.arrived);
  const bool early = arriving && listing && listing->unread.size() > kFirstTexts &&
                     availabilityRevision_ == revision && (project ? project->string() : std::string()) == project_;
  if (early) showArrivedSkills(*listing, arrived);
  // A batch's texts are taken into the listing, and the skills they complete
  // presented, on the client's thread: parsing 25,000 documents would hold
  // up the window. The listing goes there with the work and comes back with
  // it, so that work a closing window abandons holds all it reads.
  struct Taking {
    HostLibrary::Listing listing;
    Arrived arrived;
    std::size_t texts = 0;
    std::vector<std::pair<std::string, SkillPresentation>> presented;
  };
  while (listing && !listing->unread.empty()) {
    const std::size_t count = std::max(kFirstTexts, taken);
    auto textsCall = tasks::onClientThread(
        *client, [client, project, early, ids = HostLibrary::unreadIds(*listing, count),
                  taking = Taking{std::move(*listing), std::move(arrived)}](std::stop_token) mutable
        -> EngineResult<Taking> {
          auto texts = HostLibrary(*client).readTexts(project, ids);
          if (!texts) return std::unexpected(texts.error());
          taking.texts = texts->size();
          HostLibrary::takeTexts(taking.listing, std::move(*texts));
          if (early) taking.presented = presentedWithTexts(taking.listing, taking.arrived);
          return std::move(taking);
        });
    auto took = co_await textsCall;
    if (!took) {
      listing = std::unexpected(took.error());
      break;
    }
    taken += took->texts;
    *listing = std::move(took->listing);
    arrived = std::move(took->arrived);
    updatePresentations(std::move(took->presented));
  }
  lastListing_ = ListingTime{started, now()};
  if (!listing) {
    setPartialListing(false);
    scanInFlight_ = false;
    setScanning(false);
    setRetryingHost(false);
    const AppFailure failure(listing.error());
    if (isHostFailure(failure)) noteHostFailure(failure);
    else if (!automatic) setError(userText(failure));
    // The failure is what is told.
    listingAsked_ = false;
    runWaitingRefresh();
    co_return;
  }

  hostFailures_ = 0;
  hostRetryAt_.reset();
  setRetryingHost(false);
  if (hostFailure_) {
    setHostFailure(std::nullopt);
    // The account side reconnects once the host is back.
    accountSync().start();
  }

  std::optional<LibraryDiscovery> summary = discoverySummary_;
  if (!discoverySummary_ || !features_.completedOnboarding || welcomeRequested_) {
    auto discoveryCall =
        tasks::onClientThread(*client, [client](std::stop_token) { return HostLibrary(*client).discovery(); });
    auto discovered = co_await discoveryCall;
    // A failed discovery keeps the summary there was.
    if (discovered) summary = std::move(*discovered);
  }

  // A listing that repeats a skill keeps its first entry. A listing shown
  // as it arrived has found its first entries already, and presented every
  // one of them with its text: those presentations are the model's already.
  const bool shownEarly = arrived.shown;
  std::vector<Skill> shown;
  std::map<std::string, SkillPresentation> presentations;
  if (shownEarly) {
    // The first entries are kept where the listing holds them, in their
    // order: a new list of thousands of skills would be fresh memory, each
    // page of it faulted in on the window's thread.
    auto& listed = listing->skills;
    for (std::size_t k = 0; k < arrived.listed.size(); ++k)
      if (arrived.listed[k] != k) listed[k] = std::move(listed[arrived.listed[k]]);
    listed.resize(arrived.listed.size());
    shown = std::move(listed);
  } else {
    std::set<std::string> seen;
    for (auto& skill : listing->skills)
      if (seen.insert(skill.id()).second) shown.push_back(std::move(skill));
  }
  if (!shownEarly)
    for (const auto& skill : shown) presentations.emplace(skill.id(), presented(*listing, skill));

  scanInFlight_ = false;
  // A save that finished while the listing ran is newer than what the
  // listing read: applying it would bring back the old revision, and the
  // next save would be refused as stale. The library is listed again.
  if (savesApplied_ != saves) {
    setPartialListing(false);
    setScanning(false);
    refreshAsked_ = refreshAsked_ || listingAsked_;
    refresh(std::move(select), true);
    co_return;
  }
  hostRecords_ = std::move(listing->records);
  if (!loadedHostUpdates_) {
    loadedHostUpdates_ = true;
    loadHostUpdateStatus();
  }

  const std::string scannedProject = project ? project->string() : std::string();
  if (availabilityRevision_ != revision || scannedProject != project_) {
    setPartialListing(false);
    setScanning(false);
    refreshAsked_ = refreshAsked_ || listingAsked_;
    refresh(std::nullopt, true);
    co_return;
  }

  setDiscoverySummary(std::move(summary));
  if (!shownEarly) setPresentations(std::move(presentations));
  const bool wasClean = draft_ == baseline_;
  const std::optional<Skill> previous = selected();
  // The list shows what the listing found. An unsaved draft of a skill it
  // no longer holds (renamed, moved or removed from outside) stays in the
  // editor for the user to copy, its skill held beside the list.
  const auto listedIn = [](const std::vector<Skill>& list, const std::string& id) {
    return std::ranges::any_of(list, [&](const Skill& s) { return s.id() == id; });
  };
  const std::optional<Skill> successor =
      previous && !listedIn(shown, previous->id()) ? movedTo(*previous, shown) : std::nullopt;
  // A skill whose folder only moved is held until the selection is on its
  // new place: its page and editor stay as they are meanwhile.
  if ((!wasClean || successor) && previous && !listedIn(shown, previous->id()))
    heldDraftSkill_ = previous;
  else
    heldDraftSkill_.reset();
  selectionMoving_ = successor.has_value();
  setSkills(std::move(shown));
  if (successor) {
    // The page is told first, so that it takes the new place as its own
    // instead of opening it afresh.
    emit selectionMoved(*successor);
    setSelection(successor->id());
    heldDraftSkill_.reset();
    selectionMoving_ = false;
  }

  if (!savedSkillUpdates_.empty()) {
    std::vector<InboxEntry> entries;
    for (const auto& saved : savedSkillUpdates_) {
      const auto skill = std::ranges::find_if(skills(), [&](const Skill& s) { return s.id() == saved.skillID; });
      if (skill == skills().end()) continue;
      InboxEntry entry;
      entry.skill = *skill;
      entry.checked = saved.checked;
      entry.error = saved.error;
      entry.cachedChanges = saved.changedFiles;
      entry.cachedConflicts = saved.conflicts;
      entries.push_back(std::move(entry));
    }
    setUpdateEntries(std::move(entries));
    savedSkillUpdates_.clear();
  }

  // A large library's list changing whole takes the window's thread a good
  // part of a frame; the selection and its document, which follow from it,
  // take the next turn of the event loop, so that the window answers typing
  // and paints in between. The listing stays in flight until then: a refresh
  // asked for meanwhile waits for it as for any listing, and an edit made
  // meanwhile is not a clean draft to replace.
  if (skills().size() >= kLargeLibrary) {
    scanInFlight_ = true;
    const bool waited = co_await tasks::delay(std::chrono::milliseconds(0));
    static_cast<void>(waited);  // cancelled only with the model, which ends the task
    scanInFlight_ = false;
  }
  const bool clean = wasClean && draft_ == baseline_;

  setWarnings(std::move(listing->warnings), listing->warningsFound);
  // A Refresh asked for meanwhile stays under way: its listing follows.
  setScanning(refreshAsked_);
  setPartialListing(false);

  if (clean) {
    heldDraftSkill_.reset();
    // The filtered list is looked at, not copied: it holds every skill of a
    // library shown whole.
    const std::vector<const Skill*> list = passingFilters();
    const std::optional<std::string> first =
        list.empty() ? std::nullopt : std::optional<std::string>(list.front()->id());
    setSelection(select ? select : selection_ ? selection_ : first);
    if (!selected()) {
      setSelection(first);
    } else if (!select && std::ranges::none_of(list, [&](const Skill* s) { return s->id() == *selection_; })) {
      setSelection(first);
    }
    loadBaseline(selected());
    // The listing the action waited for; one that ran before it selects
    // another skill, or none.
    if (actionDone_ && actionDone_->select == select) {
      const std::string said = std::exchange(actionDone_, std::nullopt)->said;
      emit skillActionDone(said);
    }
  } else {
    const auto now = std::ranges::find_if(skills(), [&](const Skill& s) { return s.id() == selection_; });
    const bool listed = now != skills().end();
    if (listed)
      heldDraftSkill_.reset();
    else if (previous)
      heldDraftSkill_ = previous;
    setExternallyChanged(!listed || now->body != baseline_);
  }
  // The pages of a large listing are freed by now, but the allocator keeps
  // their memory for later allocations unless it is asked to give it back:
  // the window with 10,000 skills held a third more than it needs. Giving it
  // back walks every heap, each locked in turn (40-80 ms with 50,000 skills),
  // so it runs on a pool thread a moment after the listing: nearly all of
  // that memory lies in the heaps of the threads that read the listing, which
  // the window's thread does not allocate from.
  if (skills().size() >= kLargeLibrary)
    QTimer::singleShot(kTrimAfterListing, this, [] {
      QThreadPool::globalInstance()->start([] { zevaved_platform::return_free_heap_memory(); });
    });
  if (std::exchange(listingAsked_, false)) emit refreshedAsAsked();
  runWaitingRefresh();
}

std::optional<Skill> LibraryModel::movedTo(const Skill& selected, const std::vector<Skill>& listed) const {
  // The SKILL.md the selection was loaded from (or last saved), byte for
  // byte, under a folder the last listing did not hold, its old folder gone:
  // the folder was renamed or moved outside. A copy of it beside the old
  // folder, two such folders, or a link left at the old place (the listing
  // follows it to the files it leads to, which are no longer the skill's
  // own) are no move.
  if (!baselineRevision_) return std::nullopt;
  std::error_code unseen;
  if (fs::exists(fs::symlink_status(selected.folder(), unseen))) return std::nullopt;
  std::set<std::string> before;
  for (const Skill& skill : skills()) before.insert(skill.id());
  std::optional<Skill> found;
  for (const Skill& skill : listed) {
    if (before.contains(skill.id())) continue;
    const auto record = hostRecords_.find(skill.id());
    if (record == hostRecords_.end() || record->second.revision != baselineRevision_) continue;
    if (found) return std::nullopt;
    found = skill;
  }
  return found;
}

LibraryModel::Arrived LibraryModel::arrivalOf(const HostLibrary::Listing& listing) {
  // Every skill is shown, each with a presentation from the start (where it
  // came from; its document once its text is in); a listing that repeats a
  // skill keeps its first entry.
  Arrived arrived;
  std::vector<std::map<std::string, SkillPresentation>::iterator> entries;
  for (std::size_t i = 0; i < listing.skills.size(); ++i) {
    const auto [entry, added] = arrived.presentations.try_emplace(listing.skills[i].id());
    if (!added) continue;
    entries.push_back(entry);
    arrived.listed.push_back(i);
  }
  arrived.skills.resize(arrived.listed.size());
  arrived.searchTexts.resize(arrived.listed.size());
  // Each thread fills skills, search texts and presentations of its own.
  zevaved_contracts::spread(arrived.skills.size(), makersFor(arrived.skills.size()), [&](std::size_t k) {
    const Skill& skill = listing.skills[arrived.listed[k]];
    arrived.skills[k] = skill;
    arrived.searchTexts[k] = searchTextOf(skill);
    entries[k]->second = presented(listing, skill);
    entries[k]->second.reading = true;
  });
  return arrived;
}

void LibraryModel::showArrivedSkills(const HostLibrary::Listing& listing, Arrived& arrived) {
  arrived.shown = true;
  setPresentations(std::exchange(arrived.presentations, {}));
  setSkills(std::exchange(arrived.skills, {}), std::exchange(arrived.searchTexts, {}));
  setPartialListing(true);
  updatePresentations(presentedWithTexts(listing, arrived));
}

std::vector<std::pair<std::string, SkillPresentation>> LibraryModel::presentedWithTexts(
    const HostLibrary::Listing& listing, Arrived& arrived) {
  // The texts come in the listing's order: every skill before the first
  // one still unread has its text.
  const std::size_t read = listing.unread.empty() ? listing.skills.size() : listing.unread.front().skill;
  const std::size_t before = arrived.withText;
  while (arrived.withText < arrived.listed.size() && arrived.listed[arrived.withText] < read) ++arrived.withText;
  const std::size_t added = arrived.withText - before;
  std::vector<std::pair<std::string, SkillPresentation>> changed(added);
  zevaved_contracts::spread(added, makersFor(added), [&](std::size_t k) {
    const Skill& skill = listing.skills[arrived.listed[before + k]];
    changed[k] = {skill.id(), presented(listing, skill)};
  });
  return changed;
}

bool LibraryModel::idleRefreshDue() const {
  // The pause between listings the window asks for unasked is at least
  // kIdlePauses times the last listing: however large the library, listing
  // it again takes under one percent of a core, in the window and in its
  // host alike, while nothing else happens. (A listing keeps more than one
  // thread busy on each side: nine times the listing cost each side seven
  // percent of a core with 10,000 skills.)
  // A library smaller than kLargeLibrary lists in a fraction of a tick and
  // is listed at every tick, as that listing is also how the window learns
  // within two ticks that its host changed or went away.
  constexpr int kIdlePauses = 199;
  if (!lastListing_ || skills().size() < kLargeLibrary) return true;
  const auto took = lastListing_->finished - lastListing_->started;
  return now() >= lastListing_->finished + took * kIdlePauses;
}

void LibraryModel::refreshAfterAction(std::optional<std::string> select, std::string said) {
  actionDone_ = ActionDone{select, std::move(said)};
  refresh(std::move(select), false);
}

void LibraryModel::refreshAsAsked() {
  refreshAsked_ = true;
  refresh(std::nullopt, false);
}

void LibraryModel::runWaitingRefresh() {
  if (!waitingSelection_ && !refreshAsked_) return;
  std::optional<std::string> select = std::exchange(waitingSelection_, std::nullopt);
  refresh(std::move(select), false);
  // Refused now (a save began meanwhile): no listing is under way.
  if (!scanInFlight_) setScanning(false);
}

}  // namespace ruroz
