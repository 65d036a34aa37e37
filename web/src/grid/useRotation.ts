import { useEffect, useMemo, useRef, useState } from "react";
import type { Channel } from "../streams/streamData";
import {
  loadScreenTime,
  nextAtOf,
  periodEnd,
  ROTATION,
  rotationStep,
  rotationStorageKey,
  screenTimeText,
  START,
  type RotationState,
  type ScreenTimeMap,
} from "./rotation";

export interface Rotation {
  /** Keys of the channels that may play now. */
  active: ReadonlySet<string>;
  /** Epoch ms of the next change, 0 when no countdown is to be shown. */
  nextAt: number;
}

function readStored(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

function writeStored(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // A full or blocked storage only loses the screen time of this session.
  }
}

/**
 * The active set of one platform's channels (server order) and the time of the next change. A platform
 * without a rotation plays all its channels.
 */
export function useRotation(platform: string, channels: readonly Channel[], keyOf: (ch: Channel) => string): Rotation {
  const cfg = ROTATION[platform as keyof typeof ROTATION];
  const storageKey = rotationStorageKey(platform);
  const keys = useMemo(() => channels.map(keyOf), [channels, keyOf]);
  const membership = useMemo(() => [...keys].sort().join(","), [keys]);

  // Loaded once per mount; afterwards it only grows and is written back whole at every step.
  const [map] = useState<ScreenTimeMap>(() => loadScreenTime(readStored(storageKey), Date.now()));
  const [state, setState] = useState<RotationState>(START);
  const stateRef = useRef(state);
  const keysRef = useRef(keys);

  useEffect(() => {
    keysRef.current = keys;
  }, [keys]);

  useEffect(() => {
    if (!cfg) return;
    const apply = (next: RotationState) => {
      const old = stateRef.current;
      stateRef.current = next;
      writeStored(storageKey, screenTimeText(map));
      // The time of the accounting alone changes nothing on screen.
      if (next.active !== old.active || next.deadline !== old.deadline) setState(next);
    };
    apply(rotationStep(stateRef.current, map, keysRef.current, true, Date.now(), cfg));
    const deadline = stateRef.current.deadline;
    if (deadline === 0) return;
    let timer: ReturnType<typeof setTimeout>;
    const arm = (at: number) => {
      timer = setTimeout(() => {
        apply(periodEnd(stateRef.current, map, keysRef.current, Date.now(), cfg));
        arm(stateRef.current.deadline);
      }, Math.max(0, at - Date.now()));
    };
    arm(deadline);
    return () => clearTimeout(timer);
  }, [membership, cfg, map, storageKey]);

  // The same set for as long as the active list stays the same, so nothing redraws for it.
  const source = cfg ? state.active : keys;
  const active = useMemo(() => new Set(source), [source]);
  const nextAt = cfg ? nextAtOf(state, new Set(keys).size, cfg) : 0;
  return { active, nextAt };
}
