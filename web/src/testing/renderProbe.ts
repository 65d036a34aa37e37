// Counts how often function components render, through the hook React offers its developer tools.
// Import this module before anything that loads react-dom: React looks for the hook when it starts.
interface Fiber {
  tag: number;
  type: unknown;
  memoizedProps: unknown;
  child: Fiber | null;
  sibling: Fiber | null;
}

const FUNCTION_COMPONENT = 0;
const counts = new Map<unknown, number>();
let counting = true;
// Every render gives a component a new props object; one not seen before means the component ran.
const seen = new WeakSet<object>();

function walk(root: Fiber) {
  const stack: Fiber[] = [root];
  while (stack.length > 0) {
    const f = stack.pop()!;
    if (f.tag === FUNCTION_COMPONENT && f.memoizedProps && typeof f.memoizedProps === "object" && !seen.has(f.memoizedProps)) {
      seen.add(f.memoizedProps);
      counts.set(f.type, (counts.get(f.type) ?? 0) + 1);
    }
    if (f.sibling) stack.push(f.sibling);
    if (f.child) stack.push(f.child);
  }
}

const g = globalThis as { __REACT_DEVTOOLS_GLOBAL_HOOK__?: unknown };
g.__REACT_DEVTOOLS_GLOBAL_HOOK__ = {
  isDisabled: false,
  supportsFiber: true,
  renderers: new Map(),
  inject() {
    return 1;
  },
  onScheduleFiberRoot() {},
  onCommitFiberRoot(_id: number, root: { current: Fiber }) {
    if (counting) walk(root.current);
  },
  onCommitFiberUnmount() {},
  onPostCommitFiberRoot() {},
  checkDCE() {},
};

/** Renders of components of the given types (memo wrappers are looked through) since the last call. */
export function takeRenders(...types: unknown[]): number {
  let n = 0;
  for (const t of types) {
    const inner = t && typeof t === "object" && "type" in t ? (t as { type: unknown }).type : t;
    n += counts.get(inner) ?? 0;
    counts.delete(inner);
  }
  return n;
}

/** Forgets every count so far. */
export function resetRenders(): void {
  counts.clear();
}

/** Stops or resumes counting; a stopped probe costs a commit nothing, for timing. */
export function countRenders(on: boolean): void {
  counting = on;
}
