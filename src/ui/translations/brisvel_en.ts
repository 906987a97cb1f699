<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<!-- English needs only the plural forms: every other text is its own source text. -->
<TS version="2.1" language="en">
<context>
    <name>ActivityText</name>
    <message numerus="yes">
        <source>%n app(s) making sound</source>
        <translation>
            <numerusform>%n app making sound</numerusform>
            <numerusform>%n apps making sound</numerusform>
        </translation>
    </message>
</context>
</TS>
