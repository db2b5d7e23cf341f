<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>QueueNotes</name>
    <message numerus="yes">
        <source>Paused: %n waiting</source>
        <translation>
            <numerusform>Paused: %n waiting</numerusform>
            <numerusform>Paused: %n waiting</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n failed uploads are out of attempts; &quot;Retry failed&quot; starts their attempts again.</source>
        <translation>
            <numerusform>%n failed upload is out of attempts; &quot;Retry failed&quot; starts its attempts again.</numerusform>
            <numerusform>%n failed uploads are out of attempts; &quot;Retry failed&quot; starts their attempts again.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n queued files were deleted before their upload and left the queue.</source>
        <translation>
            <numerusform>%n queued file was deleted before its upload and left the queue.</numerusform>
            <numerusform>%n queued files were deleted before their upload and left the queue.</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>UploadStateLine</name>
    <message numerus="yes">
        <source>%n files wait to be uploaded</source>
        <translation>
            <numerusform>%n file waits to be uploaded</numerusform>
            <numerusform>%n files wait to be uploaded</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>lumora::DesktopNotifier</name>
    <message numerus="yes">
        <source>%n files uploaded</source>
        <translation>
            <numerusform>%n file uploaded</numerusform>
            <numerusform>%n files uploaded</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>lumora::HistoryPage</name>
    <message numerus="yes">
        <source>%Ln files</source>
        <translation>
            <numerusform>%Ln file</numerusform>
            <numerusform>%Ln files</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>lumora::HomeScreen</name>
    <message numerus="yes">
        <source>%n files have not been uploaded yet.</source>
        <translation>
            <numerusform>%n file has not been uploaded yet.</numerusform>
            <numerusform>%n files have not been uploaded yet.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>The upload journal is not working, so these files will not be uploaded if you quit now. Quit anyway?</source>
        <translation>
            <numerusform>The upload journal is not working, so this file will not be uploaded if you quit now. Quit anyway?</numerusform>
            <numerusform>The upload journal is not working, so these files will not be uploaded if you quit now. Quit anyway?</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>If you quit now, they are uploaded the next time watching starts for this folder and event. Quit anyway?</source>
        <translation>
            <numerusform>If you quit now, it is uploaded the next time watching starts for this folder and event. Quit anyway?</numerusform>
            <numerusform>If you quit now, they are uploaded the next time watching starts for this folder and event. Quit anyway?</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>lumora::StatusScreen</name>
    <message numerus="yes">
        <source>Offline: %n uploads wait for the connection</source>
        <translation>
            <numerusform>Offline: %n upload waits for the connection</numerusform>
            <numerusform>Offline: %n uploads wait for the connection</numerusform>
        </translation>
    </message>
</context>
</TS>
