/*
 * Holds the keys that the application is asked to translate for the incoming-call notification.
 * Two keys are for its accept and reject actions. Four keys are for its media line, one for each
 * combination of audio or video and one-to-one or group call.
 */
#pragma once

namespace tlk {

// Keys the application's localizedStringOfKey answers to translate the incoming-call notification.
inline constexpr const char* TLKLocalizedKey_NotificationActionAccept = "tlk_notification_action_accept";
inline constexpr const char* TLKLocalizedKey_NotificationActionReject = "tlk_notification_action_reject";
// The application looks up these exact strings, so changing a value changes which translation it
// returns.
inline constexpr const char* TLKLocalizedKey_NotificationMediaAudio = "apns_call_media_audio";
inline constexpr const char* TLKLocalizedKey_NotificationMediaVideo = "apns_call_media_video";
inline constexpr const char* TLKLocalizedKey_NotificationGroupMediaAudio = "apns_group_call_media_audio";
inline constexpr const char* TLKLocalizedKey_NotificationGroupMediaVideo = "apns_group_call_media_video";

}  // namespace tlk
