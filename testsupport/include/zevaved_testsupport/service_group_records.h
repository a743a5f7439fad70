#pragma once
// One group as a service written from the records' own descriptions sends
// it, not as the stand-in makes its records: a private group the account
// owns, with one collection whose one published release holds the skill
// "style-guide". Served as given through `CloudStandIn::put_group_records`
// and `publish_release_record`; the membership's "accountId" stands for
// whoever signs in.
namespace zevaved_testsupport::service_group {

inline constexpr const char* kGroupId = "860e1b2c-4d5e-4f60-8a71-92b3c4d5e6f7";
inline constexpr const char* kCollectionId = "9a12c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d";
inline constexpr const char* kReleaseId = "d03a4b5c-6d7e-4f80-9a1b-2c3d4e5f6a7b";
inline constexpr const char* kSkillId = "3827d6e5-f4a3-4b2c-9d1e-0f9a8b7c6d5e";
inline constexpr const char* kRevisionId = "f1530a1b-2c3d-4e4f-a5b6-c7d8e9f0a1b2";
inline constexpr const char* kInstallName = "style-guide";

inline constexpr const char* kMembership =
    R"({"groupId": "860e1b2c-4d5e-4f60-8a71-92b3c4d5e6f7", "accountId": "", "role": "owner", "version": 1,)"
    R"( "joinedAt": "2026-12-18T06:31:25Z"})";
inline constexpr const char* kGroup =
    R"({"groupId": "860e1b2c-4d5e-4f60-8a71-92b3c4d5e6f7", "version": 1, "name": "Writers Guild",)"
    R"( "description": "", "visibility": "private",)"
    R"( "ownerAttribution": {"displayName": "Group Owner", "profileUrl": null}, "createdAt": "2026-12-18T06:31:25Z"})";
inline constexpr const char* kCollection =
    R"({"collectionId": "9a12c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d", "groupId": "860e1b2c-4d5e-4f60-8a71-92b3c4d5e6f7",)"
    R"( "version": 2, "name": "Handbook", "description": "", "currentReleaseId": "d03a4b5c-6d7e-4f80-9a1b-2c3d4e5f6a7b"})";
inline constexpr const char* kRelease =
    R"({"releaseId": "d03a4b5c-6d7e-4f80-9a1b-2c3d4e5f6a7b", "groupId": "860e1b2c-4d5e-4f60-8a71-92b3c4d5e6f7",)"
    R"( "collectionId": "9a12c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d", "sequence": 1,)"
    R"( "entries": [{"skillId": "3827d6e5-f4a3-4b2c-9d1e-0f9a8b7c6d5e",)"
    R"( "revisionId": "f1530a1b-2c3d-4e4f-a5b6-c7d8e9f0a1b2", "installName": "style-guide"}],)"
    R"( "notes": "", "publishedAt": "2026-12-18T06:31:25Z", "reviewId": "82db7c6d-5e4f-4a3b-b2c1-d0e9f8a7b6c5",)"
    R"( "rollbackOfReleaseId": null})";

}  // namespace zevaved_testsupport::service_group
