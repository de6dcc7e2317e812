@Echo Off
REM Zeigt das Handbuch von Korvid.
VIEW KORVID.INF
