import { useCallback, useEffect, useState } from "react";
import { fetchMe, SessionInvalidError, type User } from "../api/api";
import { AuthScreen } from "./AuthScreen";
import { AppShell } from "./AppShell";
import { UpdateBanner } from "./pages";
import { firstGuess, memberRecord, readToken, storeToken } from "./session";

export function PageRoot() {
  const [token, setToken] = useState<string | null>(readToken);
  const [user, setUser] = useState<User | null>(() => firstGuess(token));

  useEffect(() => {
    if (!token) return;
    let live = true;
    fetchMe(token).then(
      (r) => {
        const member = memberRecord(r.user);
        if (live && member) setUser(member);
      },
      (e: unknown) => {
        if (!live || !(e instanceof SessionInvalidError)) return;
        storeToken(null);
        setToken(null);
        setUser(null);
      },
    );
    return () => {
      live = false;
    };
  }, [token]);

  // Without a member in the reply the token's own claims stand in until the backend confirms it (the
  // effect above asks for every new token); an unreadable token waits on the sign-in screen.
  const onSuccess = useCallback((t: string, u: User | null) => {
    storeToken(t);
    setToken(t);
    setUser(u ?? firstGuess(t));
  }, []);

  const onToken = useCallback((t: string) => {
    storeToken(t);
    setToken(t);
  }, []);

  const onLogout = useCallback(() => {
    storeToken(null);
    setToken(null);
    setUser(null);
  }, []);

  return (
    <>
      <UpdateBanner />
      {token && user ? (
        <AppShell token={token} user={user} onToken={onToken} onLogout={onLogout} />
      ) : (
        <AuthScreen onSuccess={onSuccess} />
      )}
    </>
  );
}
