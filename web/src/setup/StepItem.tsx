import type { ReactNode } from "react";
import { IconCheck } from "../components/icons";

export type StepState = "done" | "active" | "todo";

export interface StepItemProps {
  n: number;
  state: StepState;
  title: ReactNode;
  children?: ReactNode;
}

/** One numbered step of a step list: a check mark once done, else its number. */
export function StepItem({ n, state, title, children }: StepItemProps) {
  return (
    <li className={`step is-${state}`}>
      <span className="step-n">{state === "done" ? <IconCheck size={14} /> : n}</span>
      <div className="step-body">
        <div className="step-title">{title}</div>
        {children}
      </div>
    </li>
  );
}

/** Done steps stay done; the first step not done is active and the others wait. */
export function stepStates(done: readonly boolean[]): StepState[] {
  const first = done.indexOf(false);
  return done.map((d, i) => (d ? "done" : i === first ? "active" : "todo"));
}
