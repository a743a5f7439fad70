#pragma once
// The sharing block of a skill's header: who can see the skill and a way to
// change it, the groups it is shared with and each share's state, and the
// publication and share-to-group sheets. Shows nothing unless the account
// service is on and the skill is the user's own.
#include <QDialog>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ruroz_app_core/library_model.h"
#include "ruroz_native_account/personal_sync_session.h"
#include "ruroz_skill_core/skill.h"

namespace ruroz {

class ShareToGroupView;

class SkillSharingSection : public QWidget {
  Q_OBJECT

 public:
  // The publication sheet of a cloud skill; none while the app has none.
  using PublicationSheet =
      std::function<QDialog*(LibraryModel&, PersonalSyncSession&, const SyncCloudSkill&, QWidget* window)>;

  SkillSharingSection(LibraryModel& model, PersonalSyncSession& account, Skill skill,
                      PublicationSheet publicationSheet = {}, QWidget* parent = nullptr);

  // A share's status line under this group name.
  static std::string statusLine(const GroupShare& share, const std::string& groupName);
  // The words a withdrawal's reason adds to its line; none for an unknown one.
  static std::string reasonText(const std::optional<std::string>& reason);
  // "Public at " and the page address without its "https://".
  static std::string publicAtText(const std::string& page);
  // Whether a page address is the service's own page of a publication with
  // this live slug: on the issuer's origin, under "/u/<handle>/skills/".
  static bool canonicalPage(const std::string& page, const std::optional<std::string>& slug, const QUrl& issuer);

  // The sheets open now, if any.
  ShareToGroupView* shareSheet() const;
  QDialog* publicationSheet() const { return publishing_; }

 private:
  // Everything the section shows, derived afresh from the session.
  struct Shown {
    bool visible = false;
    bool signedIn = false;
    std::optional<SyncCloudSkill> cloud;
    HostedVisibility visibility;
    bool groupsAvailable = false;
    bool sharesLoaded = false;
    std::vector<std::pair<GroupShare, std::string>> shares;  // with the group name
    bool operator==(const Shown&) const = default;
  };

  std::optional<SyncCloudSkill> activeCloud() const;
  std::string groupName(const std::string& groupID) const;
  Shown shown() const;
  void redraw();
  void rebuild(const Shown& shown);
  void enableControls();
  void load();
  void loadSoon();
  // Runs a control's action once its click has returned: a confirmation
  // waits in a loop of its own, during which the control may be rebuilt.
  void later(std::function<void()> action);

  void shareToGroup();
  void chooseVisibility(int index);
  void openPublication(const SyncCloudSkill& cloud);
  void openShareSheet(const SyncCloudSkill& cloud);
  void confirmPrivate();
  void confirmRemoval(const GroupShare& share);

  LibraryModel& model_;
  PersonalSyncSession& account_;
  Skill skill_;
  PublicationSheet publicationSheet_;

  bool triedPublications_ = false;
  bool triedShares_ = false;
  bool loadQueued_ = false;
  bool wasBusy_ = false;
  bool loadedOnce_ = false;
  std::optional<std::string> loadedFor_;  // the cloud id load() last ran for (with loadedOnce_)
  std::optional<Shown> built_;
  QWidget* content_ = nullptr;
  QPointer<QDialog> publishing_;
  QPointer<ShareToGroupView> sharing_;
};

}  // namespace ruroz
