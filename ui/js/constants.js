// The page's fixed values in one place: phases, polling pace, the links it may open.
export const PHASE = Object.freeze({
  IDLE: 'idle', RECORDING: 'recording', PAUSED: 'paused', SAVING: 'saving',
  CHOICE: 'choice', WORKING: 'working', DONE: 'done', ERROR: 'error',
});
export const BUSY_PHASES = Object.freeze([PHASE.RECORDING, PHASE.PAUSED, PHASE.SAVING, PHASE.CHOICE, PHASE.WORKING]);

// Polling of `state`: about twice a second while a session is busy, slower when idle.
export const POLL_BUSY_MS = 500;
export const POLL_IDLE_MS = 1500;
export const SEARCH_DELAY_MS = 250;
export const TOAST_MS = 3500;
export const DEVICE_RETRY_MS = 5000;
export const SETTINGS_ATTEMPTS = 5;
export const SETTINGS_RETRY_MS = 1000;

// The step labels of the controller and the texts that describe them.
export const STEP_TEXT = Object.freeze({
  saving: 'status_saving',
  merging: 'status_merging',
  transcribing: 'status_transcribing',
  diarizing: 'status_diarizing',
  recapping: 'status_recap',
  uploading: 'status_uploading',
});

// One-shot notices of the snapshot and their texts.
export const NOTICE_TEXT = Object.freeze({
  kept: 'status_saved_no_recap',
  discarded: 'status_discarded',
  extension_saved: 'notice_extension_saved',
  video_stopped: 'notice_video_stopped',
  call_recovered: 'notice_call_recovered',
  call_recovered_damaged: 'notice_call_recovered_damaged',
  spool_unreadable: 'notice_spool_unreadable',
});

// Links the bridge allows; the page offers only these.
export const LINKS = Object.freeze({
  openai_keys: 'https://platform.openai.com/api-keys',
  website: 'https://www.brenvale.com/',
  webdav: 'https://app.koofr.net/',
  ffmpeg: 'https://www.gyan.dev/ffmpeg/builds/',
});
