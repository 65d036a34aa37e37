// The page's line icons, drawn on one 24 x 24 frame in the current text colour.
import type { ReactNode } from "react";

export interface IconProps {
  size?: number;
}

function line(defaultSize: number, body: ReactNode) {
  return function Icon({ size = defaultSize }: IconProps) {
    return (
      <svg
        width={size}
        height={size}
        viewBox="0 0 24 24"
        fill="none"
        stroke="currentColor"
        strokeWidth={2}
        strokeLinecap="round"
        strokeLinejoin="round"
        aria-hidden="true"
      >
        {body}
      </svg>
    );
  };
}

function filled(defaultSize: number, body: ReactNode) {
  return function Icon({ size = defaultSize }: IconProps) {
    return (
      <svg width={size} height={size} viewBox="0 0 24 24" fill="currentColor" stroke="none" aria-hidden="true">
        {body}
      </svg>
    );
  };
}

export const IconScreen = line(
  22,
  <>
    <rect x="2.5" y="3.5" width="19" height="13" rx="2" />
    <path d="M10 7.5v5l4-2.5z" />
    <path d="M8 20.5h8M12 16.5v4" />
  </>,
);

export const IconTwitch = filled(
  22,
  <path d="M4.5 2 3 5.8V19h4.5v3h2.6l3-3h3.7L22 13.8V2zm15.5 10.8-3 3h-4.2l-2.6 2.6v-2.6H6.5V3.9H20zM16.3 6.6h-1.9v5.5h1.9zm-5.1 0H9.3v5.5h1.9z" />,
);

export const IconYouTube = filled(
  22,
  <path
    fillRule="evenodd"
    d="M21.6 7.2a2.6 2.6 0 0 0-1.8-1.8C18.2 5 12 5 12 5s-6.2 0-7.8.4A2.6 2.6 0 0 0 2.4 7.2C2 8.8 2 12 2 12s0 3.2.4 4.8a2.6 2.6 0 0 0 1.8 1.8C5.8 19 12 19 12 19s6.2 0 7.8-.4a2.6 2.6 0 0 0 1.8-1.8C22 15.2 22 12 22 12s0-3.2-.4-4.8zM10 15V9l5.2 3z"
  />,
);

export const IconUsers = line(
  22,
  <>
    <circle cx="9" cy="8" r="3.5" />
    <path d="M2.5 20c0-3.6 2.9-6 6.5-6s6.5 2.4 6.5 6" />
    <path d="M16 4.6a3.5 3.5 0 0 1 0 6.8M18 14.3c2 .8 3.5 2.8 3.5 5.7" />
  </>,
);

export const IconBroadcast = line(
  22,
  <>
    <circle cx="12" cy="12" r="2" />
    <path d="M8.2 15.8a5.4 5.4 0 0 1 0-7.6M15.8 8.2a5.4 5.4 0 0 1 0 7.6" />
    <path d="M5.1 18.9a9.8 9.8 0 0 1 0-13.8M18.9 5.1a9.8 9.8 0 0 1 0 13.8" />
  </>,
);

export const IconBolt = filled(18, <path d="M13.5 2 4 13.5h6.5L9.5 22 20 9.5h-6.6z" />);

export const IconSwap = line(
  18,
  <>
    <path d="M4 9.5a6 6 0 0 1 10.4-4.1L17 8" />
    <path d="M17 3.5V8h-4.5" />
    <path d="M20 14.5a6 6 0 0 1-10.4 4.1L7 16" />
    <path d="M7 20.5V16h4.5" />
  </>,
);

export const IconGrid = line(
  18,
  <>
    <rect x="3.5" y="3.5" width="7" height="7" rx="1.8" />
    <rect x="13.5" y="3.5" width="7" height="7" rx="1.8" />
    <rect x="3.5" y="13.5" width="7" height="7" rx="1.8" />
    <rect x="13.5" y="13.5" width="7" height="7" rx="1.8" />
  </>,
);

export const IconSearch = line(
  16,
  <>
    <circle cx="10.5" cy="10.5" r="6.5" />
    <path d="m20 20-4.8-4.8" />
  </>,
);

export const IconWarning = line(
  18,
  <>
    <path d="M10.3 4.2 2.6 17.6A2 2 0 0 0 4.3 20.6h15.4a2 2 0 0 0 1.7-3L13.7 4.2a2 2 0 0 0-3.4 0z" />
    <path d="M12 9.5v4M12 17h.01" />
  </>,
);

export const IconCheck = line(16, <path d="m4.5 12.5 5 5 10-11" />);

export const IconClose = line(16, <path d="M6 6l12 12M18 6 6 18" />);

export const IconClock = line(
  22,
  <>
    <circle cx="12" cy="12" r="9" />
    <path d="M12 7v5l3.2 2" />
  </>,
);

export const IconEye = line(
  22,
  <>
    <path d="M2 12s3.6-6.5 10-6.5S22 12 22 12s-3.6 6.5-10 6.5S2 12 2 12z" />
    <circle cx="12" cy="12" r="3" />
  </>,
);

export const IconEyeOff = line(
  18,
  <>
    <path d="M9.9 5.7A10 10 0 0 1 12 5.5c6.4 0 10 6.5 10 6.5a17 17 0 0 1-2.6 3.4M6.5 7.1C3.7 8.8 2 12 2 12s3.6 6.5 10 6.5a9.6 9.6 0 0 0 4.6-1.2" />
    <path d="M9.9 9.9a3 3 0 0 0 4.2 4.2" />
    <path d="M3 3l18 18" />
  </>,
);

export const IconVolume = line(
  18,
  <>
    <path d="M4 9.5h3.5L12 5.5v13l-4.5-4H4z" />
    <path d="M15.5 9.2a4 4 0 0 1 0 5.6M18.3 6.5a8 8 0 0 1 0 11" />
  </>,
);

export const IconMuted = line(
  18,
  <>
    <path d="M4 9.5h3.5L12 5.5v13l-4.5-4H4z" />
    <path d="m16 9.5 5 5M21 9.5l-5 5" />
  </>,
);

export const IconRefresh = line(
  16,
  <>
    <path d="M20 11a8 8 0 0 0-14.3-4.5L4 8.5" />
    <path d="M4 3.5v5h5" />
    <path d="M4 13a8 8 0 0 0 14.3 4.5L20 15.5" />
    <path d="M20 20.5v-5h-5" />
  </>,
);

export const IconBroom = line(
  16,
  <>
    <path d="M19.5 3.5 12 11" />
    <path d="M9.3 10.2 13.8 14.7c-.6 3-2.7 5.3-6 6.3-1.9-.8-4-2.9-4.8-4.8 1-3.3 3.3-5.4 6.3-6z" />
    <path d="M8 17l2-2" />
  </>,
);

export const IconTray = line(
  16,
  <>
    <path d="M12 3v10M8 9.5l4 4 4-4" />
    <path d="M3.5 14.5v3a2.5 2.5 0 0 0 2.5 2.5h12a2.5 2.5 0 0 0 2.5-2.5v-3" />
  </>,
);

export const IconTrophy = line(
  18,
  <>
    <path d="M7 4h10v5a5 5 0 0 1-10 0z" />
    <path d="M7 6H4v1.5A3.5 3.5 0 0 0 7.3 11M17 6h3v1.5a3.5 3.5 0 0 1-3.3 3.5" />
    <path d="M12 14v3.5M8.5 20.5h7M9.5 20.5c0-1.7 1.1-3 2.5-3s2.5 1.3 2.5 3" />
  </>,
);

export const IconUser = line(
  18,
  <>
    <circle cx="12" cy="8" r="4" />
    <path d="M4.5 20.5c0-4 3.4-6.5 7.5-6.5s7.5 2.5 7.5 6.5" />
  </>,
);

export const IconLock = line(
  14,
  <>
    <rect x="4.5" y="10.5" width="15" height="10" rx="2" />
    <path d="M8 10.5V7.5a4 4 0 0 1 8 0v3" />
  </>,
);

export const IconPin = line(
  14,
  <>
    <path d="M9 3.5h6l-1 6 3.5 3.5h-11L10 9.5z" />
    <path d="M12 13v7.5" />
  </>,
);

export const IconCopy = line(
  14,
  <>
    <rect x="8.5" y="8.5" width="12" height="12" rx="2" />
    <path d="M15.5 8.5V5.5a2 2 0 0 0-2-2h-8a2 2 0 0 0-2 2v8a2 2 0 0 0 2 2h3" />
  </>,
);

export const IconExternal = line(
  13,
  <>
    <path d="M18.5 13.5v5a2 2 0 0 1-2 2h-11a2 2 0 0 1-2-2v-11a2 2 0 0 1 2-2h5" />
    <path d="M14.5 3.5h6v6M20.5 3.5 11 13" />
  </>,
);

export const IconLogout = line(
  16,
  <>
    <path d="M13.5 3.5h-7a2 2 0 0 0-2 2v13a2 2 0 0 0 2 2h7" />
    <path d="M10.5 12h10M17 8.5l3.5 3.5-3.5 3.5" />
  </>,
);

export const IconInfo = line(
  16,
  <>
    <circle cx="12" cy="12" r="9" />
    <path d="M12 11v5.5M12 7.5h.01" />
  </>,
);

export const IconHourglass = line(
  16,
  <>
    <path d="M6.5 3.5h11M6.5 20.5h11" />
    <path d="M7.5 3.5c0 4 4.5 5.5 4.5 8.5S7.5 16.5 7.5 20.5M16.5 3.5c0 4-4.5 5.5-4.5 8.5s4.5 4.5 4.5 8.5" />
  </>,
);
