import { vi } from "vitest";
import type { AccountController, PlatformStatus } from "../accounts/usePlatformAccount";

// A YouTube account controller at rest with the given status; every action is a spy that does nothing.
export function fakeController(status: PlatformStatus | null, extra: Partial<AccountController> = {}): AccountController {
  return {
    platform: "youtube",
    status,
    err: "",
    waiting: false,
    swapping: false,
    resetting: false,
    connect: vi.fn(async () => {}),
    signIn: vi.fn(async () => {}),
    startSwap: vi.fn(async () => {}),
    cancelSwap: vi.fn(),
    resetLogin: vi.fn(async () => {}),
    refresh: vi.fn(async () => {}),
    ...extra,
  };
}
