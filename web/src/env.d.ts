/// <reference types="vite/client" />

interface ImportMetaEnv {
  /** The community backend's origin; the production origin when unset. */
  readonly VITE_API_BASE?: string;
  /** The build's platform key; this edition's key when unset, no flavor for any other value. */
  readonly VITE_FLAVOR?: string;
}
